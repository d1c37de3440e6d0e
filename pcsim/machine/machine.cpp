// machine/ owns the composition: Machine::Impl holds the parts (cpu, console, firmware, kernel),
// routes the INTs the core traps, and gives the public API (pcsim/machine.h) its bodies.
#include <cstring>
#include <optional>
#include <stdexcept>

#include "cpu/cpu.h"
#include "devices/ata_options.h"
#include "firmware/console.h"
#include "firmware/firmware.h"
#include "kernel/kernel.h"

namespace pcsim {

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

std::string split_ata_place(const std::string& text, int& channel, int& unit, std::string& rest) {
    std::string error = "'" + text + "': expected CHANNEL:UNIT=... as 0:0, 0:1, 1:0 or 1:1";
    if (text.size() < 4 || text[1] != ':' || text[3] != '=') return error;
    if (text[0] != '0' && text[0] != '1') return error;
    if (text[2] != '0' && text[2] != '1') return error;
    channel = text[0] - '0';
    unit = text[2] - '0';
    rest = text.substr(4);
    return {};
}

std::string check_ata_items(const std::string& items) {
    AtaSettings settings;
    return parse_ata_settings(items, settings);
}

std::string ata_items_help() { return ata_settings_help(); }

// --- Machine ---------------------------------------------------------------

struct Machine::Impl : Cpu::Services {
    explicit Impl(MachineConfig config)
        : cfg(std::move(config)), trace(cfg), cpu(cfg, trace), console(cfg), firmware(cpu, console, cfg, trace) {
        if (!cfg.bare) kernel_model.emplace(cpu, firmware, console, cfg, trace);
        cpu.set_services(this);
    }

    // An INT from a trap stub: the kernel's vectors, else the firmware's.
    void serve_stub(uint8_t v) override {
        if (!kernel_model || !kernel_model->serve_vector(v)) firmware.bios_service(v);
    }
    bool serve_trap(uint16_t cs, uint16_t ip, uint8_t v) override {
        return kernel_model && kernel_model->serve_trap(cs, ip, v);
    }

    Kernel& kernel() {
        if (!kernel_model) throw std::logic_error("a bare PC has no kernel model: boot it (Machine::boot)");
        return *kernel_model;
    }
    const Kernel& kernel() const { return const_cast<Impl*>(this)->kernel(); }

    RunResult boot();

    MachineConfig cfg;
    Tracer trace;
    Cpu cpu;
    Console console;
    Firmware firmware;
    std::optional<Kernel> kernel_model;  // none on a bare PC
};

// The firmware's boot: sector 0 of drive 80h at 0:7C00h, entered with
// DL = 80h, and the machine runs until something ends it.
RunResult Machine::Impl::boot() {
    if (kernel_model) throw std::logic_error("Machine::boot needs a bare PC (MachineConfig::bare)");
    RunResult r;
    size_t out_start = console.output().size();
    uint64_t start = cpu.executed();
    std::string error = firmware.load_boot_sector();
    if (!error.empty()) {
        r.reason = StopReason::load_error;
        r.error = error;
        return r;
    }
    console.count_instructions([this, start] { return cpu.executed() - start; });
    cpu.set_run_reason(StopReason::exited);
    cpu.begin_run(cfg.max_instructions);
    console.enter_raw_terminal();
    // Nothing the booted system does leads to the exit trap: the run ends
    // only by a stop.
    cpu.execute(linear(kBiosSeg, kExitTrap));
    console.leave_raw_terminal();
    r.reason = cpu.run_reason();
    r.error = cpu.error();
    r.console_output = console.output().substr(out_start);
    r.instructions = cpu.executed() - start;
    r.first_line_at = console.first_line_at();
    r.lowest_sp = cpu.lowest_sp();
    return r;
}

Machine::Machine(MachineConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}
Machine::~Machine() = default;

void Machine::mount_folder(char letter, const std::string& dir) { impl_->kernel().mount_folder(letter, dir); }
void Machine::set_read_only(const std::string& dos_path) { impl_->kernel().set_read_only(dos_path); }
void Machine::set_drive_limit(char letter, uint64_t bytes) { impl_->kernel().set_drive_limit(letter, bytes); }
void Machine::set_current_drive(char letter) { impl_->kernel().set_current_drive(letter); }
void Machine::add_disk(int number, const std::string& image) { impl_->kernel().add_disk(number, image); }
void Machine::add_disk_fault(const DiskFault& fault) { impl_->kernel().add_disk_fault(fault); }

void Machine::set_input(const std::string& bytes) { impl_->console.add_keys(keys_from_bytes(bytes)); }
void Machine::add_keys(const std::vector<Key>& keys) { impl_->console.add_keys(keys); }
const std::string& Machine::console_output() const { return impl_->console.output(); }
void Machine::clear_console_output() { impl_->console.output().clear(); }
void Machine::hold_raw_terminal(bool on) { impl_->console.hold_raw_terminal(on); }

const std::string& Machine::screen_output() const { return impl_->console.screen(); }
RunResult Machine::boot() { return impl_->boot(); }

RunResult Machine::run(const std::string& program, const std::string& args) {
    return impl_->kernel().run_program(program, args);
}
uint16_t Machine::last_exit_code() const { return impl_->kernel().last_exit_code(); }
const std::vector<std::string>& Machine::environment() const { return impl_->cfg.environment; }
void Machine::set_environment(std::vector<std::string> strings) { impl_->cfg.environment = std::move(strings); }

void Machine::set_disk_status(uint8_t status) { impl_->firmware.set_disk_status(status); }
uint8_t Machine::disk_status() const { return impl_->firmware.last_disk_status(); }
void Machine::set_critical_error_answer(CriticalAnswer a) { impl_->cfg.critical_error_answer = a; }
void Machine::set_critical_error_handler(std::function<CriticalAnswer(uint16_t, uint16_t)> h) {
    impl_->kernel().set_critical_error_handler(std::move(h));
}
void Machine::set_busy_timeout(bool on) { impl_->cfg.busy_timeout = on; }
void Machine::set_trace(unsigned flags, std::FILE* out) {
    impl_->cfg.trace = flags;
    impl_->trace.out = out ? out : stderr;
}

const std::vector<RegisteredFilesystem>& Machine::registered_filesystems() const {
    return impl_->kernel().registered_filesystems();
}
std::vector<MountInfo> Machine::mounts() const { return impl_->kernel().mounts(); }
const std::vector<GeometryReport>& Machine::geometry_reports() const { return impl_->kernel().geometry_reports(); }
const std::vector<CriticalErrorCall>& Machine::critical_error_calls() const {
    return impl_->kernel().critical_error_calls();
}
uint32_t Machine::critical_error_routine() const { return uint32_t(kKernelSeg) << 16 | kCritOff; }
uint32_t Machine::kernel_cell(int drive) const { return uint32_t(kKernelSeg) << 16 | uint16_t(kCellsOff + 4 * drive); }

std::vector<Machine::Block> Machine::memory_blocks() const { return impl_->kernel().memory_blocks(); }
uint16_t Machine::vector_offset(uint8_t v) const { return read16(0, uint16_t(v * 4)); }
uint16_t Machine::vector_segment(uint8_t v) const { return read16(0, uint16_t(v * 4 + 2)); }

EngineCheck Machine::engine_check() const { return impl_->cpu.engine_check(); }
const uint8_t* Machine::memory() const { return impl_->cpu.memory().data(); }
uint8_t Machine::read8(uint16_t seg, uint16_t off) const { return impl_->cpu.memory()[linear(seg, off)]; }
uint16_t Machine::read16(uint16_t seg, uint16_t off) const {
    return uint16_t(read8(seg, off) | read8(seg, uint16_t(off + 1)) << 8);
}
void Machine::write_bytes(uint16_t seg, uint16_t off, const void* data, size_t n) {
    impl_->cpu.write(linear(seg, off), data, n);
}

Machine::Regs Machine::far_call(uint16_t seg, uint16_t off, const Regs& in) {
    return impl_->kernel().host_far_call(seg, off, in);
}

Machine::Regs Machine::int21(const Regs& in) {
    // INT 21h; RETF in the kernel segment, far-called from the host.
    static const uint8_t stub[] = {0xCD, 0x21, 0xCB};
    if (memcmp(memory() + linear(kKernelSeg, kScratchOff + 0x1F8), stub, sizeof stub) != 0)
        write_bytes(kKernelSeg, kScratchOff + 0x1F8, stub, sizeof stub);
    return far_call(kKernelSeg, kScratchOff + 0x1F8, in);
}

void Machine::load_code(uint16_t seg, uint16_t off, const std::vector<uint8_t>& code) {
    write_bytes(seg, off, code.data(), code.size());
}

RunResult Machine::run_code(uint16_t seg, uint16_t off, uint16_t ss, uint16_t sp) {
    return impl_->kernel().run_code(seg, off, ss, sp);
}

void Machine::add_port_device(PortDevice* device) { impl_->cpu.add_port_device(device); }
PicPair& Machine::pic() { return impl_->cpu.pic(); }
AtaChannel& Machine::ata_channel(int index) { return impl_->cpu.channel(index); }
uint64_t Machine::instructions() const { return impl_->cpu.clock_instructions(); }
uint32_t Machine::ticks() const { return impl_->cpu.ticks(); }
const Statistics& Machine::statistics() const {
    impl_->cpu.statistics().instructions = impl_->cpu.executed();
    return impl_->cpu.statistics();
}
const MachineConfig& Machine::config() const { return impl_->cfg; }

}  // namespace pcsim
