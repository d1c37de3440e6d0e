// The machine of the BIOS-backed root volume tests.
#include "boot.h"
#include "machine_calls.h"

#include <cstdio>
#include <filesystem>

namespace biosboot {

namespace fs = std::filesystem;

bool is_cdrom(Backing b) { return b != Backing::image && b != Backing::hard_disk; }

namespace {
int cdrom_index(Backing b) { return int(b) - int(Backing::cdrom0); }
}  // namespace

std::vector<uint8_t> content(size_t size, uint32_t seed) { return rfstest::pattern(size, seed); }

std::string md5_upper(const std::vector<uint8_t>& data) {
    rfstest::TempDir dir;
    rfstest::write_host_file(dir.path("data"), data);
    std::string cmd = "md5sum '" + dir.path("data") + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("md5sum");
    char hex[33] = {};
    size_t n = fread(hex, 1, 32, p);
    pclose(p);
    if (n != 32) throw std::runtime_error("md5sum gave no digest");
    std::string out(hex, 32);
    for (auto& c : out) c = char(toupper(uint8_t(c)));
    return out;
}

Boot::Boot(Backing backing, const std::function<void(rfs::Volume&)>& fill, uint64_t bytes,
           pcsim::MachineConfig config)
    : backing_(backing), image_(dir_.path("root.img")) {
    rfs::format_image(image_, bytes, rfs::Geometry{});
    if (fill) {
        auto storage = rfs::FileStorage::open(image_, true);
        rfs::Volume volume(*storage);
        fill(volume);
    }
    fs::create_directory(dir_.path("c"));
    if (config.max_instructions > 400'000'000) config.max_instructions = 400'000'000;
    if (backing == Backing::hard_disk) config.ata[0][0] = {pcsim::AtaUnitConfig::disk, image_};
    if (is_cdrom(backing)) {
        int i = cdrom_index(backing);
        config.ata[i >> 1][i & 1] = {pcsim::AtaUnitConfig::cdrom, image_};
        // CDEXT runs as on a demanding real PC: upper halves it must keep,
        // segment windows it must not pass, firmware that uses its stack.
        config = testutil::as_real_hardware(config);
    }
    m_ = std::make_unique<pcsim::Machine>(config);
    m_->mount_folder('C', dir_.path("c"));
    if (is_cdrom(backing)) {
        add_program("CDEXT");
        auto r = m_->run("C:\\CDEXT.COM");
        if (r.reason != pcsim::StopReason::resident) throw std::runtime_error("CDEXT did not stay resident: " + r.error);
        char backing_name[] = "bios:E0h";
        backing_name[6] = char('0' + cdrom_index(backing));
        m_->add_disk(0, backing_name);
    } else {
        m_->add_disk(0, backing == Backing::hard_disk ? "bios:80h" : image_);
    }
}

pcsim::AtaDevice* Boot::device() {
    if (backing_ == Backing::hard_disk) return m_->ata_channel(0).device(0);
    if (!is_cdrom(backing_)) return nullptr;
    int i = cdrom_index(backing_);
    return m_->ata_channel(i >> 1).device(i & 1);
}

void Boot::add_program(const std::string& name) {
    fs::copy_file(fs::path(COM_OUTPUT_DIR) / (name + ".COM"), dir_.path("c/" + name + ".COM"),
                  fs::copy_options::overwrite_existing);
}

pcsim::RunResult Boot::run(const std::string& program, const std::string& args) { return m_->run(program, args); }

std::string Boot::check() const {
    rfstest::Run run = rfstest::run_rfstool({"check", "--quiet", image_});
    return run.status == 0 ? std::string() : run.out + run.err;
}

std::vector<uint8_t> Boot::read_back(const std::string& path) const {
    auto storage = rfs::FileStorage::open(image_, false);
    rfs::Volume volume(*storage);
    return volume.read_file(path);
}

pcsim::Machine::Regs Boot::dos(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx, uint16_t di) {
    return testutil::dos_call(*m_, kScratch, ax, bx, cx, dx, 0, di);
}

uint16_t Boot::open_raw() {
    uint8_t request[16] = {0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF};
    m_->write_bytes(kScratch, 0xF000, request, sizeof request);
    auto mounted = dos(0x6A00, 0, 4, 0, 0xF000);
    if (mounted.flags & 1) throw std::runtime_error("raw mount failed");
    std::string name = std::string("DRV:") + char('A' + mounted.ax);
    m_->write_bytes(kScratch, 0xF100, name.c_str(), name.size() + 1);
    auto opened = dos(0x3D02, 0, 0, 0xF100);
    if (opened.flags & 1) throw std::runtime_error("cannot open " + name);
    return opened.ax;
}

}  // namespace biosboot
