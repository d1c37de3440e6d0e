// Program loading and running, and the public face of the machine.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "machine/impl.h"

namespace pcsim {

namespace {
std::string upper(std::string s) {
    for (auto& c : s) c = char(toupper(uint8_t(c)));
    return s;
}
}  // namespace

unsigned parse_trace_list(const std::string& list) {
    unsigned out = 0;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string w = list.substr(start, end - start);
        if (w == "cpu") out |= kTraceCpu;
        else if (w == "int") out |= kTraceInt;
        else if (w == "dos") out |= kTraceDos;
        else if (w == "port") out |= kTracePort;
        else if (w == "ata") out |= kTraceAta;
        else if (w == "pic") out |= kTracePic;
        else if (w == "all") out |= 63;
        else if (!w.empty()) throw std::invalid_argument("unknown trace switch: " + w);
        start = end + 1;
    }
    return out;
}

const char* stop_reason_name(StopReason r) {
    switch (r) {
    case StopReason::exited: return "exited";
    case StopReason::resident: return "resident";
    case StopReason::input_exhausted: return "input exhausted";
    case StopReason::instruction_limit: return "instruction limit";
    case StopReason::cpu_error: return "cpu error";
    case StopReason::halted: return "halted";
    case StopReason::load_error: return "load error";
    }
    return "?";
}

// Finds the host file of a program: a DOS path on a mounted drive, or a
// host path. `canonical` receives the name the program sees ("C:\\X.COM").
std::string Machine::Impl::host_path_of(const std::string& program, std::string& canonical) {
    bool dos_like = program.size() >= 2 && program[1] == ':';
    if (!dos_like && program.find('/') != std::string::npos) {
        struct stat st{};
        if (stat(program.c_str(), &st) != 0) return {};
        std::string base = program.substr(program.rfind('/') + 1);
        canonical = std::string(1, char('A' + current_drive)) + ":\\" + upper(base);
        return program;
    }
    int drive;
    Path p;
    if (resolve(program, drive, p) || p.empty()) return {};
    canonical = std::string(1, char('A' + drive)) + ":";
    for (auto& c : p) canonical += "\\" + c;
    return drives[size_t(drive)].fs->host_path(p);
}

// The bytes of a program: a host file, or a file on a drive that only the
// kernel can read (one served by a filesystem driver).
bool Machine::Impl::read_program(const std::string& program, std::string& canonical, std::vector<uint8_t>& image) {
    std::string host = host_path_of(program, canonical);
    if (!host.empty()) {
        std::ifstream in(host, std::ios::binary);
        if (!in) { load_error = "cannot open " + host; return false; }
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return true;
    }
    load_error = "program not found: " + program;
    std::shared_ptr<OpenFile> f;
    if (canonical.empty() || open_path(canonical, 0, f) || f->is_device()) return false;
    uint8_t chunk[0x8000];
    for (;;) {
        uint16_t got = 0;
        if (uint16_t e = f->read(chunk, sizeof chunk, got)) {
            load_error = "cannot read " + canonical + " (error " + std::to_string(e) + ")";
            f->close();
            return false;
        }
        image.insert(image.end(), chunk, chunk + got);
        // Enough to tell a program that is too large.
        if (got < sizeof chunk || image.size() > 0x10000) break;
    }
    f->close();
    return true;
}

bool Machine::Impl::load_com(const std::vector<uint8_t>& image, const std::string& dos_name, const std::string& args) {
    if (image.size() >= 2 && ((image[0] == 'M' && image[1] == 'Z') || (image[0] == 'Z' && image[1] == 'M'))) {
        load_error = dos_name + " is an MZ executable, not a .COM program";
        return false;
    }
    if (image.size() > 0xFF00) {
        load_error = dos_name + " is " + std::to_string(image.size()) + " bytes; a .COM program holds at most 65280";
        return false;
    }
    if (args.size() > 125) { load_error = "arguments longer than 125 characters (the command tail holds 126 with its leading blank)"; return false; }

    // Environment block: the strings, an empty one, the word 1, the path.
    std::vector<uint8_t> env;
    for (auto& s : cfg.environment) env.insert(env.end(), s.begin(), s.end()), env.push_back(0);
    if (cfg.environment.empty()) env.push_back(0);
    env.push_back(0);
    env.push_back(1);
    env.push_back(0);
    env.insert(env.end(), dos_name.begin(), dos_name.end());
    env.push_back(0);
    uint16_t largest;
    int err;
    uint16_t env_paras = uint16_t((env.size() + 15) / 16);
    uint16_t env_seg = mem_alloc(env_paras, 8, largest, err);
    if (!env_seg) { load_error = "not enough memory for the environment"; return false; }
    // A .COM program gets the largest free block.
    mem_alloc(0xFFFF, 8, largest, err);
    uint16_t need = uint16_t((image.size() + 0x100 + 0x100 + 15) / 16);
    if (largest < need) {
        mem_free(env_seg);
        load_error = "not enough memory to load " + dos_name;
        return false;
    }
    uint16_t psp = mem_alloc(largest, 8, largest, err);
    auto set_owner = [&](uint16_t block) {
        Mcb m = read_mcb(uint16_t(block - 1));
        m.owner = psp;
        write_mcb(m);
    };
    set_owner(env_seg);
    set_owner(psp);
    Mcb pm = read_mcb(uint16_t(psp - 1));
    std::string base = dos_name.substr(dos_name.rfind('\\') + 1);
    base = base.substr(0, base.find('.'));
    for (int i = 0; i < 8; ++i) mem[linear(uint16_t(psp - 1), uint16_t(8 + i))] = i < int(base.size()) ? uint8_t(base[size_t(i)]) : 0;
    memcpy(&mem[linear(env_seg, 0)], env.data(), env.size());

    // Program segment prefix.
    uint8_t* p = &mem[linear(psp, 0)];
    memset(p, 0, 0x100);
    p[0] = 0xCD;
    p[1] = 0x20;
    uint16_t top = uint16_t(psp + pm.size);
    p[2] = uint8_t(top);
    p[3] = uint8_t(top >> 8);
    memcpy(p + 0x0A, &mem[0x22 * 4], 12);  // int 22h, 23h, 24h as they were
    uint16_t parent = current_psp;
    p[0x16] = uint8_t(parent);
    p[0x17] = uint8_t(parent >> 8);
    const uint8_t jft[5] = {uint8_t(cfg.redirect_stdin ? 3 : 0), uint8_t(cfg.redirect_stdout ? 4 : 0), 0, 1, 2};
    memset(p + 0x18, 0xFF, 20);
    for (int h = 0; h < 5; ++h) {
        if (!sft[jft[h]].refs && !sft[jft[h]].file) continue;
        p[0x18 + h] = jft[h];
        sft[jft[h]].refs++;
    }
    p[0x2C] = uint8_t(env_seg);
    p[0x2D] = uint8_t(env_seg >> 8);
    p[0x32] = 20;
    p[0x34] = 0x18;
    p[0x36] = uint8_t(psp);
    p[0x37] = uint8_t(psp >> 8);
    memset(p + 0x38, 0xFF, 4);
    p[0x40] = 5;
    p[0x50] = 0xCD;
    p[0x51] = 0x21;
    p[0x52] = 0xCB;
    // File control blocks from the first two arguments.
    {
        std::vector<std::string> words;
        std::string w;
        for (char c : args) {
            if (c == ' ' || c == '\t') { if (!w.empty()) words.push_back(w), w.clear(); }
            else w.push_back(c);
        }
        if (!w.empty()) words.push_back(w);
        for (int f = 0; f < 2; ++f) {
            uint8_t* fcb = p + (f ? 0x6C : 0x5C);
            memset(fcb + 1, ' ', 11);
            if (size_t(f) >= words.size()) continue;
            std::string s = upper(words[size_t(f)]);
            if (s.size() >= 2 && s[1] == ':') { fcb[0] = uint8_t(s[0] - 'A' + 1); s = s.substr(2); }
            if (s.empty() || s[0] == '/') continue;
            auto dot = s.find('.');
            std::string b = s.substr(0, dot), e = dot == std::string::npos ? "" : s.substr(dot + 1);
            for (size_t i = 0; i < 8 && i < b.size(); ++i) fcb[1 + i] = uint8_t(b[i]);
            for (size_t i = 0; i < 3 && i < e.size(); ++i) fcb[9 + i] = uint8_t(e[i]);
        }
    }
    std::string tail = args.empty() ? "" : " " + args;
    if (tail.size() > 126) tail.resize(126);
    p[0x80] = uint8_t(tail.size());
    memcpy(p + 0x81, tail.data(), tail.size());
    p[0x81 + tail.size()] = 0x0D;

    memcpy(&mem[linear(psp, 0x100)], image.data(), image.size());
    invalidate(linear(psp, 0), linear(psp, 0) + 0x10000);

    // Stack at the top of the segment (or of the block if smaller), with a
    // zero word on it, so that a near RET reaches the INT 20h at offset 0.
    uint32_t block_bytes = uint32_t(pm.size) * 16;
    uint16_t sp = block_bytes >= 0x10000 ? 0xFFFE : uint16_t(block_bytes - 2);
    mem[linear(psp, sp)] = 0;
    mem[linear(psp, uint16_t(sp + 1))] = 0;
    for (int r : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS}) set_reg(r, psp);
    set_reg(UC_X86_REG_SP, sp);
    set_reg(UC_X86_REG_IP, 0x100);
    set_reg(UC_X86_REG_AX, 0);
    set_reg(UC_X86_REG_BX, 0);
    set_reg(UC_X86_REG_CX, 0x00FF);
    set_reg(UC_X86_REG_DX, psp);
    set_reg(UC_X86_REG_SI, 0x100);
    set_reg(UC_X86_REG_DI, sp);
    set_reg(UC_X86_REG_BP, 0x091C);
    uint32_t flags = 0x0202;
    uc_reg_write(uc, UC_X86_REG_EFLAGS, &flags);
    current_psp = psp;
    dta_seg = psp;
    dta_off = 0x80;
    program_running = true;
    trace(kTraceDos, "loaded %s at %04X (%zu bytes, block %u paragraphs)\n", dos_name.c_str(), psp, image.size(),
          pm.size);
    return true;
}

RunResult Machine::Impl::run_loop(uint16_t cs, uint16_t ip) {
    RunResult r;
    size_t out_start = output.size();
    uint64_t start = executed;
    auto calls_before = stats.kernel_calls;
    set_reg(UC_X86_REG_CS, cs);
    set_reg(UC_X86_REG_IP, ip);
    run_reason = StopReason::exited;
    exit_pending = false;
    if_seen_at = ~0ull;
    budget_end = executed + cfg.max_instructions;
    enter_raw_terminal();
    bool ok = execute(linear(kBiosSeg, kExitTrap));
    if (!raw_held) leave_raw_terminal();
    if (!ok) {
        r.error = cpu_error;
        StopReason why = run_reason;
        // The program is gone all the same: give back what it held.
        if (program_running) terminate(0, 0);
        current_psp = root_psp;
        exit_pending = false;
        run_reason = why;
        r.exit_status = -1;
    } else {
        r.exit_status = last_exit & 0xFF;
        r.termination_type = last_exit >> 8;
    }
    r.reason = run_reason;
    if (r.reason == StopReason::input_exhausted) r.error = "console input exhausted";
    r.console_output = output.substr(out_start);
    r.instructions = executed - start;
    stats.instructions = executed;
    for (auto& [k, v] : stats.kernel_calls) {
        auto it = calls_before.find(k);
        uint64_t d = v - (it == calls_before.end() ? 0 : it->second);
        if (d) r.kernel_calls[k] = d;
    }
    return r;
}

RunResult Machine::Impl::run_program(const std::string& program, const std::string& args) {
    RunResult r;
    std::string canonical;
    std::vector<uint8_t> image;
    if (!read_program(program, canonical, image) || !load_com(image, canonical, args)) {
        r.reason = StopReason::load_error;
        r.error = load_error;
        return r;
    }
    uint16_t psp = current_psp;
    r = run_loop(psp, 0x100);
    r.psp = psp;
    return r;
}

// --- Machine ---------------------------------------------------------------

Machine::Machine(MachineConfig config) : impl_(std::make_unique<Impl>(*this, std::move(config))) {}
Machine::~Machine() = default;

void Machine::mount_folder(char letter, const std::string& dir) {
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw std::runtime_error("not a folder: " + dir);
    int d = toupper(uint8_t(letter)) - 'A';
    if (d < 0 || d >= 26) throw std::invalid_argument("bad drive letter");
    impl_->drives[size_t(d)] = Drive{};
    impl_->drives[size_t(d)].fs = make_host_folder_fs(dir, d);
}

void Machine::set_read_only(const std::string& dos_path) {
    int drive;
    Path p;
    if (impl_->resolve(dos_path, drive, p) || p.empty())
        throw std::invalid_argument("not a path on a mounted drive: " + dos_path);
    impl_->drives[size_t(drive)].fs->force_read_only(p);
}

void Machine::set_drive_limit(char letter, uint64_t bytes) {
    int d = toupper(uint8_t(letter)) - 'A';
    if (d < 0 || d >= 26 || !impl_->drives[size_t(d)].fs) throw std::invalid_argument("drive not mounted");
    impl_->drives[size_t(d)].fs->set_limit(bytes);
}

void Machine::set_current_drive(char letter) { impl_->current_drive = toupper(uint8_t(letter)) - 'A'; }

void Machine::add_disk(int number, const std::string& image) {
    uint8_t drive = 0;
    if (image.compare(0, 5, "bios:") == 0) {
        if (!bios_backing(image, drive)) throw std::invalid_argument("bad BIOS drive in " + image + " (bios:80h, bios:E0h, ...)");
        impl_->disk_images[number] = image;
        return;
    }
    if (access(image.c_str(), R_OK) != 0) throw std::runtime_error("cannot open disk image: " + image);
    impl_->disk_images[number] = image;
}
void Machine::add_disk_fault(const DiskFault& fault) { impl_->faults.push_back(fault); }

void Machine::set_input(const std::string& bytes) {
    for (char c : bytes) impl_->keys.push_back(Key{uint8_t(c), 0});
}
void Machine::add_keys(const std::vector<Key>& keys) {
    impl_->keys.insert(impl_->keys.end(), keys.begin(), keys.end());
}
const std::string& Machine::console_output() const { return impl_->output; }
void Machine::clear_console_output() { impl_->output.clear(); }
void Machine::hold_raw_terminal(bool on) {
    impl_->raw_held = on;
    if (on) impl_->enter_raw_terminal();
    else impl_->leave_raw_terminal();
}

RunResult Machine::run(const std::string& program, const std::string& args) {
    return impl_->run_program(program, args);
}
uint16_t Machine::last_exit_code() const { return impl_->last_exit; }
const std::vector<std::string>& Machine::environment() const { return impl_->cfg.environment; }
void Machine::set_environment(std::vector<std::string> strings) { impl_->cfg.environment = std::move(strings); }

void Machine::set_disk_status(uint8_t status) { impl_->disk_status = status; }
uint8_t Machine::disk_status() const { return impl_->disk_status; }
void Machine::set_critical_error_answer(CriticalAnswer a) { impl_->cfg.critical_error_answer = a; }
void Machine::set_critical_error_handler(std::function<CriticalAnswer(uint16_t, uint16_t)> h) {
    impl_->crit_handler = std::move(h);
}
void Machine::set_busy_timeout(bool on) { impl_->cfg.busy_timeout = on; }
void Machine::set_trace(unsigned flags, std::FILE* out) {
    impl_->cfg.trace = flags;
    impl_->trace_out = out ? out : stderr;
}

const std::vector<RegisteredFilesystem>& Machine::registered_filesystems() const { return impl_->registered; }
std::vector<MountInfo> Machine::mounts() const {
    std::vector<MountInfo> out;
    for (int d = 0; d < 26; ++d) {
        const Drive& dr = impl_->drives[size_t(d)];
        if (dr.disk < 0) continue;
        MountInfo m;
        m.drive = d;
        m.disk = dr.disk;
        m.filesystem = dr.driver_name;
        memcpy(m.request, dr.request, 16);
        out.push_back(m);
    }
    return out;
}
const std::vector<GeometryReport>& Machine::geometry_reports() const { return impl_->geometry; }
const std::vector<CriticalErrorCall>& Machine::critical_error_calls() const { return impl_->crit_calls; }
uint32_t Machine::critical_error_routine() const { return uint32_t(kKernelSeg) << 16 | kCritOff; }
uint32_t Machine::kernel_cell(int drive) const { return uint32_t(kKernelSeg) << 16 | uint16_t(kCellsOff + 4 * drive); }

std::vector<Machine::Block> Machine::memory_blocks() const {
    int err;
    std::vector<Block> out;
    for (auto& m : impl_->mcb_chain(err)) out.push_back({uint16_t(m.seg + 1), m.size, m.owner});
    return out;
}
uint16_t Machine::vector_offset(uint8_t v) const { return read16(0, uint16_t(v * 4)); }
uint16_t Machine::vector_segment(uint8_t v) const { return read16(0, uint16_t(v * 4 + 2)); }

uint8_t* Machine::memory() { return impl_->mem.data(); }
uint8_t Machine::read8(uint16_t seg, uint16_t off) const { return impl_->mem[linear(seg, off)]; }
uint16_t Machine::read16(uint16_t seg, uint16_t off) const {
    return uint16_t(read8(seg, off) | read8(seg, uint16_t(off + 1)) << 8);
}
void Machine::write_bytes(uint16_t seg, uint16_t off, const void* data, size_t n) {
    memcpy(&impl_->mem[linear(seg, off)], data, n);
    impl_->invalidate(linear(seg, off), linear(seg, off) + uint32_t(n));
}

Machine::Regs Machine::far_call(uint16_t seg, uint16_t off, const Regs& in) {
    Regs r = in;
    if (!r.ds) r.ds = kKernelSeg;
    if (!r.es) r.es = kKernelSeg;
    impl_->budget_end = impl_->executed + impl_->cfg.max_instructions;
    impl_->run_reason = StopReason::exited;
    // A registered driver's entries run with the driver's prefix current,
    // as the kernel calls them, so the handles it opened are its own.
    uint16_t caller = impl_->current_psp;
    for (auto& fs : impl_->registered)
        for (int i = 0; i < 23; ++i)
            if (fs.psp && fs.entry_segment[i] == seg && fs.entry_offset[i] == off) impl_->current_psp = fs.psp;
    bool returned = impl_->far_call(seg, off, r, kKernelSeg, kKernelStackTop);
    impl_->current_psp = caller;
    if (!returned) {
        // A termination inside the call (the root process's console input
        // ran out) ends nothing above the host: it must not linger.
        impl_->exit_pending = false;
        throw std::runtime_error("far call did not return: " + impl_->cpu_error);
    }
    return r;
}

Machine::Regs Machine::int21(const Regs& in) {
    // INT 21h; RETF in the kernel segment, far-called from the host.
    static const uint8_t stub[] = {0xCD, 0x21, 0xCB};
    write_bytes(kKernelSeg, kScratchOff + 0x1F8, stub, sizeof stub);
    return far_call(kKernelSeg, kScratchOff + 0x1F8, in);
}

void Machine::load_code(uint16_t seg, uint16_t off, const std::vector<uint8_t>& code) {
    write_bytes(seg, off, code.data(), code.size());
}

RunResult Machine::run_code(uint16_t seg, uint16_t off, uint16_t ss, uint16_t sp) {
    impl_->set_reg(UC_X86_REG_SS, ss);
    impl_->set_reg(UC_X86_REG_SP, sp);
    uint32_t flags = 0x0202;
    uc_reg_write(impl_->uc, UC_X86_REG_EFLAGS, &flags);
    return impl_->run_loop(seg, off);
}

void Machine::add_port_device(PortDevice* device) { impl_->port_devices.push_back(device); }
PicPair& Machine::pic() { return impl_->pic; }
AtaChannel& Machine::ata_channel(int index) { return *impl_->channels[index & 1]; }
uint64_t Machine::instructions() const { return impl_->clock_instructions(); }
uint32_t Machine::ticks() const { return impl_->ticks(); }
const Statistics& Machine::statistics() const {
    impl_->stats.instructions = impl_->executed;
    return impl_->stats;
}
const MachineConfig& Machine::config() const { return impl_->cfg; }

}  // namespace pcsim
