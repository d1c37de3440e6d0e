// The rig that runs ROOTFS.COM in the emulated PC for the driver's tests.
#include "rig.h"

#include "machine_calls.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace rootfs_test {

namespace {

// Every test runs the driver on a machine as demanding as a real PC.
pcsim::MachineConfig traced(pcsim::MachineConfig config, FILE* trace)
{
    config = testutil::as_real_hardware(config);
    config.trace |= pcsim::kTraceDos;
    config.trace_file = trace;
    config.max_instructions = 200'000'000;
    return config;
}

// The driver under test, and its link map: the build's, unless ROOTFS_COM
// and ROOTFS_MAP name another build (to compare two drivers with one bench).
std::string driver_file(const char* variable, const std::string& built)
{
    const char* named = std::getenv(variable);
    return named && *named ? std::string(named) : built;
}

}  // namespace

Rig::Rig(pcsim::MachineConfig config)
    : image_(dir_.path("disk0.img")), config_(traced(config, trace_.get())), m_(config_)
{
    fs::copy_file(driver_file("ROOTFS_COM", (fs::path(COM_OUTPUT_DIR) / "ROOTFS.COM").string()),
                  dir_.path("ROOTFS.COM"));
    m_.mount_folder('C', dir_.path(""));
}

void Rig::format(uint32_t total_blocks, rfs::Geometry geometry)
{
    close_volume();
    rfs::format_image(image_, uint64_t(total_blocks) * geometry.block_size(), geometry);
}

rfs::Volume& Rig::volume()
{
    close_volume();
    storage_ = rfs::FileStorage::open(image_, true);
    volume_ = std::make_unique<rfs::Volume>(*storage_);
    return *volume_;
}

void Rig::close_volume()
{
    volume_.reset();
    storage_.reset();
}

std::string Rig::check() const
{
    rfstest::Run run = rfstest::run_rfstool({"check", "--quiet", image_});
    return run.status == 0 ? std::string() : run.out + run.err;
}

pcsim::RunResult Rig::install(const std::string& args)
{
    close_volume();
    pcsim::RunResult r = m_.run("C:\\ROOTFS.COM", args);
    psp_ = r.psp;
    return r;
}

uint16_t Rig::kernel_seg()
{
    return 0x0060;
}

int Rig::mount()
{
    close_volume();
    m_.add_disk(0, image_);
    // The 16-byte mount request and the filesystem's name.
    static const uint8_t request[16] = {0, 0x80, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF};
    put(kernel_seg(), kRecords, request, sizeof request);
    put(kernel_seg(), kRecords + 0x10, std::string("RFS\0", 4));
    pcsim::Machine::Regs in;
    in.ax = 0x6A00;
    in.cx = 4;
    in.di = kRecords;
    in.dx = kernel_seg();
    in.bx = kRecords + 0x10;
    pcsim::Machine::Regs out = m_.int21(in);
    if (out.flags & 1)
        throw std::runtime_error("the kernel refused the mount: error " + std::to_string(out.ax));
    drive_ = out.ax;
    return drive_;
}

int Rig::mount_and_prepare()
{
    mount();
    pcsim::Machine::Regs in;
    in.bx = uint16_t(drive_);
    if (call(prepare_volume, in).ax != 0)
        throw std::runtime_error("prepare_volume failed");
    return drive_;
}

pcsim::Machine::Regs Rig::call(Slot slot, pcsim::Machine::Regs in)
{
    close_volume();
    const auto& registered = m_.registered_filesystems();
    if (registered.empty())
        throw std::runtime_error("no filesystem registered");
    const pcsim::RegisteredFilesystem& fs = registered.front();
    return m_.far_call(fs.entry_segment[slot], fs.entry_offset[slot], in);
}

uint8_t Rig::last_error()
{
    return uint8_t(call(take_last_error).ax);
}

void Rig::enter_directory(const std::vector<uint32_t>& ordinals)
{
    put(kernel_seg(), kRecords, chain(ordinals));
    pcsim::Machine::Regs in;
    in.bx = uint16_t(drive());
    in.dx = kernel_seg();
    in.ax = kRecords;
    call(set_directory, in);
}

std::vector<uint32_t> Rig::current_directory()
{
    pcsim::Machine::Regs in;
    in.bx = uint16_t(drive());
    in.dx = kFarSeg;
    in.ax = 0x200;
    uint16_t n = call(get_directory, in).ax;
    std::vector<uint32_t> chain;
    for (uint16_t i = 0; i < n; ++i)
        chain.push_back(get32(kFarSeg, uint16_t(0x200 + 4 * i)));
    return chain;
}

uint16_t Rig::call_ordinal(Slot slot, uint32_t ordinal, uint16_t cx, uint16_t si)
{
    pcsim::Machine::Regs in;
    in.bx = uint16_t(drive_);
    in.ax = uint16_t(ordinal);
    in.dx = uint16_t(ordinal >> 16);
    in.cx = cx;
    in.si = si;
    return call(slot, in).ax;
}

void Rig::put(uint16_t seg, uint16_t off, const void* data, size_t n)
{
    m_.write_bytes(seg, off, data, n);
}

std::string Rig::get(uint16_t seg, uint16_t off, size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(m_.read8(seg, uint16_t(off + i)));
    return s;
}

uint32_t Rig::get32(uint16_t seg, uint16_t off)
{
    std::string s = get(seg, off, 4);
    uint32_t v;
    std::memcpy(&v, s.data(), 4);
    return v;
}

std::string Rig::name13(const std::string& name)
{
    std::string s = name;
    s.resize(13, '\0');
    return s;
}

std::string Rig::chain(const std::vector<uint32_t>& ordinals)
{
    std::string s;
    for (uint32_t o : ordinals)
        s.append(reinterpret_cast<const char*>(&o), 4);
    while (s.size() < 28) {
        uint32_t end = 0xFFFFFFFF;
        s.append(reinterpret_cast<const char*>(&end), 4);
    }
    return s.substr(0, 28);
}

std::vector<Rig::Seek> Rig::seeks_during(const std::function<void()>& fn)
{
    FILE* trace = trace_.get();
    std::fflush(trace);
    long start = std::ftell(trace);
    fn();
    std::fflush(trace);
    long end = std::ftell(trace);
    std::string text(size_t(end - start), '\0');
    std::fseek(trace, start, SEEK_SET);
    size_t got = std::fread(text.data(), 1, text.size(), trace);
    text.resize(got);
    std::fseek(trace, 0, SEEK_END);
    std::vector<Seek> seeks;
    size_t pos = 0;
    while ((pos = text.find("dos 42h  ax=42", pos)) != std::string::npos) {
        unsigned ax, cx, dx;
        if (std::sscanf(text.c_str() + pos, "dos 42h  ax=%4x bx=%*4x cx=%4x dx=%4x", &ax, &cx, &dx) == 3)
            seeks.push_back({uint8_t(ax), int64_t(int32_t(uint32_t(cx) << 16 | dx))});
        ++pos;
    }
    return seeks;
}

void Rig::mark_stack()
{
    unsigned bottom = symbol_from_map("rootfs_stack_bottom"), top = symbol_from_map("rootfs_stack_top");
    put(psp_, uint16_t(bottom), std::string(top - bottom, '\xA5'));
}

unsigned Rig::stack_used()
{
    unsigned bottom = symbol_from_map("rootfs_stack_bottom"), top = symbol_from_map("rootfs_stack_top");
    std::string stack = get(psp_, uint16_t(bottom), top - bottom);
    size_t untouched = stack.find_first_not_of('\xA5');
    return unsigned(untouched == std::string::npos ? 0 : stack.size() - untouched);
}

uint32_t Rig::stack_guard()
{
    return get32(psp_, uint16_t(symbol_from_map("rootfs_stack_guard")));
}

void PrintTo(const Rig::Seek& seek, std::ostream* os)
{
    *os << (seek.mode ? "relative " : "absolute ") << seek.distance;
}

void install_on_deep_volume(Rig& rig)
{
    rig.format(64);
    rfs::Volume& v = rig.volume();
    std::string path;
    for (int depth = 0; depth < 5; ++depth) {
        path += (depth ? "/D" : "D") + std::to_string(depth);
        v.make_directory(path, {});
    }
    v.add_file(path + "/F", std::vector<uint8_t>(700, 1), {0, {}});
    if (rig.install().reason != pcsim::StopReason::resident)
        throw std::runtime_error("ROOTFS.COM did not go resident");
    rig.mount_and_prepare();
}

void enter_deep_directory(Rig& rig)
{
    rig.enter_directory({0, 0, 0, 0, 0});
}

void put_path_records(Rig& rig, const std::vector<uint32_t>& ordinals)
{
    std::string path(4, '\0');
    path[0] = char(rig.drive());
    path += Rig::chain(ordinals);
    rig.put(Rig::kernel_seg(), kRecords + 0x40, path);
    rig.put32(Rig::kernel_seg(), kRecords + 0x24, uint32_t(Rig::kernel_seg()) << 16 | (kRecords + 0x40));
    rig.put32(Rig::kernel_seg(), kRecords + 0x28, uint32_t(kFarSeg) << 16);
}

uint16_t transfer(Rig& rig, Slot slot, uint32_t position, uint16_t count, uint16_t open_seg)
{
    rig.put32(Rig::kernel_seg(), kRecords + 0x20, position);
    pcsim::Machine::Regs in;
    in.ax = kRecords + 0x20;
    in.bx = kRecords + 0x24;
    in.dx = kRecords + 0x28;
    in.cx = count;
    in.si = open_seg;
    return rig.call(slot, in).ax;
}

void put_read_records(Rig& rig, uint32_t ordinal, uint32_t entry_block, uint32_t size)
{
    put_path_records(rig, {ordinal});
    std::string open(0x38, '\0');
    std::memcpy(&open[4], &entry_block, 4);
    std::memcpy(&open[8], &size, 4);
    open[0x18] = char(rig.drive());
    rig.put(kFarSeg + 0x1000, 0, open);
}

uint16_t transfer_on_f(Rig& rig, Slot slot, uint32_t position, uint16_t count)
{
    put_path_records(rig, {0, 0, 0, 0, 0, 0});
    return transfer(rig, slot, position, count);
}

uint16_t store_on_f(Rig& rig, Slot slot)
{
    pcsim::Machine::Regs in;
    if (slot == touch_entry) {
        put_path_records(rig, {0, 0, 0, 0, 0, 0});
        in.dx = Rig::kernel_seg();
        in.ax = kRecords + 0x40;
        return rig.call(slot, in).ax;
    }
    std::string record(0x38, '\0');
    uint32_t size = 650;
    std::memcpy(&record[8], &size, 4);
    std::memcpy(&record[0x10], &size, 4);
    record[0x18] = char(rig.drive());
    record.replace(0x1C, 28, Rig::chain({0, 0, 0, 0, 0, 0}));
    record += std::string("\x21\x30\x0A\xFF\x05\x06\x07\x08", 8);  // date at 38h, time at 3Ch
    uint16_t open_seg = kFarSeg + 0x800;
    rig.put(open_seg, 0, record);
    in.bx = open_seg;
    in.cx = 0x38;
    in.dx = 0x3C;
    return rig.call(slot, in).ax;
}

DeepestRequests run_deepest_requests(Rig& rig)
{
    install_on_deep_volume(rig);
    rig.machine().set_critical_error_answer(pcsim::CriticalAnswer::retry);
    rig.machine().add_disk_fault({0, 6 * 512, 7 * 512 - 1, true, true, 0x10, 0x1F, 1});
    rig.mark_stack();
    enter_deep_directory(rig);
    DeepestRequests result{};
    result.bytes_read = transfer_on_f(rig, read_file, 0, 512);
    // The new entry goes into the middle of the room behind F's data
    // (blocks 9..63), block 36, whose first write fails and is retried:
    // the walk's frames lie under the routine's.
    rig.machine().add_disk_fault({0, 36 * 512, 36 * 512 + 47, false, true, 0x04, 0x1F, 1});
    result.new_ordinal = create_entry(rig, "NEW");
    // F grows: the data, then its entry with the new size, whose first
    // write fails and is retried.
    rig.machine().add_disk_fault({0, 6 * 512, 6 * 512 + 47, false, true, 0x04, 0x1F, 1});
    result.bytes_written = transfer_on_f(rig, write_file, 700, 100);
    // F's size and stamp stored, F found through its path, the read of a
    // directory on the way failing once and retried: the deepest of all.
    rig.machine().add_disk_fault({0, 5 * 512, 5 * 512 + 47, true, false, 0x04, 0x1F, 1});
    result.stored = store_on_f(rig, update_entry);
    return result;
}

uint32_t create_entry(Rig& rig, const std::string& name)
{
    rig.put(kFarSeg, 0x300, Rig::name13(name));
    pcsim::Machine::Regs in;
    in.bx = uint16_t(rig.drive());
    in.dx = kFarSeg;
    in.ax = 0x300;
    pcsim::Machine::Regs out = rig.call(create_file, in);
    return uint32_t(out.dx) << 16 | out.ax;
}

unsigned symbol_from_map(const std::string& symbol)
{
    std::ifstream map(driver_file("ROOTFS_MAP", ROOTFS_MAP));
    std::string line;
    // "0x... symbol = ." for the script's own symbols, "0x... symbol" for labels.
    std::regex assignment("^\\s*0x([0-9a-f]+)\\s+" + symbol + "( = |\\s*$)");
    // A variable the whole-program unit kept to itself appears only as its
    // own section, ".bss.symbol", with the address on the line after.
    std::regex section("^\\s*\\.(bss|data)\\." + symbol + "\\s*$");
    std::regex address("^\\s*0x([0-9a-f]+)\\s");
    std::smatch m;
    bool next_is_address = false;
    while (std::getline(map, line)) {
        if (std::regex_search(line, m, assignment) || (next_is_address && std::regex_search(line, m, address)))
            return unsigned(std::stoul(m[1], nullptr, 16));
        next_is_address = std::regex_search(line, section);
    }
    return 0;
}

rfs::Stamp stamp(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second)
{
    rfs::Stamp s;
    s.year = year;
    s.month = month;
    s.day = day;
    s.hour = hour;
    s.minute = minute;
    s.second = second;
    return s;
}

}  // namespace rootfs_test
