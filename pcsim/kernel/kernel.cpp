// The kernel model: int 21h served in host code over emulated memory.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "kernel/kernel.h"

namespace pcsim {

namespace {
constexpr int kJftSize = 20;
constexpr size_t kMaxSft = 100;

std::string upper(std::string s) {
    for (auto& c : s) c = char(toupper(uint8_t(c)));
    return s;
}
}  // namespace

Kernel::Kernel(Cpu& cpu, Firmware& firmware, Console& console, const MachineConfig& cfg, Tracer& trace)
    : cpu(cpu), firmware(firmware), console(console), cfg(cfg), trace(trace), mem(cpu.memory()),
      stats(cpu.statistics()), year(cfg.year), month(cfg.month), day(cfg.day) {
    kernel_init();
    install_kernel_disk_routine();
    // int 16h with no key left ends the program, as console input does.
    firmware.on_input_ended([this] {
        this->cpu.set_run_reason(StopReason::input_exhausted);
        terminate(0, 1);
    });
}

bool Kernel::serve_vector(uint8_t v) {
    switch (v) {
    case 0x21: int21(); return true;
    case 0x20: terminate(0, 0); return true;
    case 0x00:
        // Divide error: as DOS, say so and end the program.
        console.write("Divide overflow\r\n");
        terminate(0, 0);
        return true;
    case 0x23:
        // The kernel's default Ctrl-C handler ends the program. Raised by a
        // filesystem driver (Abort at a critical error) it returns, so that
        // the driver finishes its request as failed; whoever made the
        // request ends when it is over.
        if (driver_requests) abort_pending = true;
        else terminate(0, 1);
        return true;
    default:
        return false;
    }
}

bool Kernel::serve_trap(uint16_t cs, uint16_t ip, uint8_t v) {
    if (cs != kKernelSeg || ip != kCritOff + 2 || v != kCritVector) return false;
    critical_error_service();
    return true;
}

// --- set-up and what the kernel saw, for the machine's owner ---------------------

void Kernel::mount_folder(char letter, const std::string& dir) {
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw std::runtime_error("not a folder: " + dir);
    int d = toupper(uint8_t(letter)) - 'A';
    if (d < 0 || d >= 26) throw std::invalid_argument("bad drive letter");
    drives[size_t(d)] = Drive{};
    drives[size_t(d)].fs = make_host_folder_fs(dir, d);
}

void Kernel::set_read_only(const std::string& dos_path) {
    int drive;
    Path p;
    if (resolve(dos_path, drive, p) || p.empty())
        throw std::invalid_argument("not a path on a mounted drive: " + dos_path);
    drives[size_t(drive)].fs->force_read_only(p);
}

void Kernel::set_drive_limit(char letter, uint64_t bytes) {
    int d = toupper(uint8_t(letter)) - 'A';
    if (d < 0 || d >= 26 || !drives[size_t(d)].fs) throw std::invalid_argument("drive not mounted");
    drives[size_t(d)].fs->set_limit(bytes);
}

void Kernel::add_disk(int number, const std::string& image) {
    uint8_t drive = 0;
    if (image.compare(0, 5, "bios:") == 0) {
        if (!bios_backing(image, drive)) throw std::invalid_argument("bad BIOS drive in " + image + " (bios:80h, bios:E0h, ...)");
        disk_images[number] = image;
        return;
    }
    if (access(image.c_str(), R_OK) != 0) throw std::runtime_error("cannot open disk image: " + image);
    disk_images[number] = image;
}

std::vector<MountInfo> Kernel::mounts() const {
    std::vector<MountInfo> out;
    for (int d = 0; d < 26; ++d) {
        const Drive& dr = drives[size_t(d)];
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

std::vector<Machine::Block> Kernel::memory_blocks() const {
    int err;
    std::vector<Machine::Block> out;
    for (auto& m : mcb_chain(err)) out.push_back({uint16_t(m.seg + 1), m.size, m.owner});
    return out;
}

Machine::Regs Kernel::host_far_call(uint16_t seg, uint16_t off, const Machine::Regs& in) {
    Machine::Regs r = in;
    if (!r.ds) r.ds = kKernelSeg;
    if (!r.es) r.es = kKernelSeg;
    cpu.set_budget(cfg.max_instructions);
    cpu.set_run_reason(StopReason::exited);
    // A registered driver's entries run with the driver's prefix current,
    // as the kernel calls them, so the handles it opened are its own.
    uint16_t caller = current_psp;
    for (auto& fs : registered)
        for (int i = 0; i < 23; ++i)
            if (fs.psp && fs.entry_segment[i] == seg && fs.entry_offset[i] == off) current_psp = fs.psp;
    bool returned = cpu.far_call(seg, off, r, kKernelSeg, kKernelStackTop);
    current_psp = caller;
    if (!returned) {
        // A termination inside the call (the root process's console input
        // ran out, or Abort at a critical error) ends nothing above the
        // host: it must not linger.
        cpu.set_exit_pending(false);
        if (request_aborted) {
            request_aborted = false;
            throw RequestAborted();
        }
        throw std::runtime_error("far call did not return: " + cpu.error());
    }
    return r;
}

RunResult Kernel::run_code(uint16_t seg, uint16_t off, uint16_t ss, uint16_t sp) {
    cpu.set_reg(UC_X86_REG_SS, ss);
    cpu.set_reg(UC_X86_REG_SP, sp);
    cpu.set_eflags(0x0202);
    return run_loop(seg, off);
}

void Kernel::kernel_init() {
    mcb_init();
    // Standard devices: CON (handles 0-2), AUX and PRN (handles 3 and 4) as NUL.
    sft.push_back({make_console_file(), 0});
    sft.push_back({make_null_device(), 1});
    sft.push_back({make_null_device(), 1});
    // Standard input and output as redirected files, when configured.
    sft.push_back({make_redirected_stream(), 1});
    sft.push_back({make_redirected_stream(), 1});
    // Critical-error routine: INT FEh traps to the host, RETF returns.
    const uint8_t crit[3] = {0xCD, kCritVector, 0xCB};
    cpu.write(kKernelSeg, kCritOff, crit, 3);
    // int 22h, the terminate address, is the exit trap.
    cpu.write16(0x22u * 4, kExitTrap);
    // A root process stands for the shell: it owns the standard handles
    // while no program runs and is every top-level program's parent.
    uint16_t largest;
    int err;
    uint16_t root = mem_alloc(0x10, 8, largest, err);
    Mcb m = read_mcb(uint16_t(root - 1));
    m.owner = root;
    write_mcb(m);
    uint8_t p[0x100];
    memcpy(p, &mem[linear(root, 0)], sizeof p);
    p[0] = 0xCD;
    p[1] = 0x20;
    p[2] = uint8_t(root + 0x10);
    p[3] = uint8_t((root + 0x10) >> 8);
    memcpy(p + 0x0A, &mem[0x22 * 4], 12);
    p[0x16] = uint8_t(root);
    p[0x17] = uint8_t(root >> 8);
    // Its standard input and output are the redirected streams when so
    // configured; the programs it starts inherit them.
    memset(p + 0x18, 0xFF, 20);
    const uint8_t std_handles[5] = {uint8_t(cfg.redirect_stdin ? 3 : 0), uint8_t(cfg.redirect_stdout ? 4 : 0), 0, 1, 2};
    memcpy(p + 0x18, std_handles, 5);
    sft[0].refs = 1;
    for (int h : {0, 1}) sft[std_handles[h]].refs++;
    p[0x32] = 20;
    p[0x34] = 0x18;
    p[0x36] = uint8_t(root);
    p[0x37] = uint8_t(root >> 8);
    cpu.write(root, 0, p, sizeof p);
    root_psp = root;
    current_psp = root;
}

std::string Kernel::read_asciiz(uint16_t seg, uint16_t off, size_t max) const {
    std::string s;
    for (size_t i = 0; i < max; ++i) {
        uint8_t c = mem[linear(seg, uint16_t(off + i))];
        if (!c) break;
        s.push_back(char(c));
    }
    return s;
}

// --- names and handles ----------------------------------------------------

int Kernel::resolve(const std::string& name, int& drive, std::vector<std::string>& comps) const {
    std::string s = name;
    drive = current_drive;
    if (s.size() >= 2 && s[1] == ':' && isalpha(uint8_t(s[0]))) {
        drive = toupper(uint8_t(s[0])) - 'A';
        s = s.substr(2);
    }
    const Drive& d = drives[size_t(drive)];
    if (!d.fs) return kErrPathNotFound;
    if (s.empty()) return kErrPathNotFound;
    comps.clear();
    if (s[0] != '\\' && s[0] != '/') comps = d.cwd;
    std::string part;
    auto flush = [&]() -> int {
        if (part.empty() || part == ".") { part.clear(); return 0; }
        if (part == "..") {
            if (comps.empty()) return kErrPathNotFound;
            comps.pop_back();
            part.clear();
            return 0;
        }
        std::string up = upper(part);
        for (char c : up)
            if (uint8_t(c) < ' ' || strchr("\"*+,:;<=>?[]|", c)) return kErrPathNotFound;
        // Longer names are cut to 8.3, as DOS does.
        auto dot = up.find('.');
        std::string base = up.substr(0, dot), ext = dot == std::string::npos ? "" : up.substr(dot + 1);
        if (base.empty()) return kErrPathNotFound;
        if (base.size() > 8) base.resize(8);
        if (ext.size() > 3) ext.resize(3);
        comps.push_back(ext.empty() ? base : base + "." + ext);
        part.clear();
        return 0;
    };
    for (char c : s) {
        if (c == '\\' || c == '/') {
            if (int e = flush()) return e;
        } else {
            part.push_back(c);
        }
    }
    if (int e = flush()) return e;
    return kErrNone;
}

std::shared_ptr<OpenFile> Kernel::device_named(const std::string& last) {
    std::string base = upper(last.substr(0, last.find('.')));
    if (base == "CON") return sft[0].file ? make_console_file() : nullptr;
    if (base == "NUL" || base == "AUX" || base == "PRN" || base == "COM1" || base == "LPT1")
        return make_null_device();
    return nullptr;
}

int Kernel::first_free_letter() const {
    for (int d = 2; d < 26; ++d)
        if (!drives[size_t(d)].fs && drives[size_t(d)].disk < 0 && drives[size_t(d)].driver_name.empty()) return d;
    return -1;
}

int Kernel::open_raw_volume(char letter, std::shared_ptr<OpenFile>& out) {
    int d = toupper(uint8_t(letter)) - 'A';
    if (d < 0 || d >= 26 || drives[size_t(d)].disk < 0) return kErrFileNotFound;
    auto it = disk_images.find(drives[size_t(d)].disk);
    if (it == disk_images.end()) return kErrFileNotFound;
    uint8_t bios_drive = 0;
    if (bios_backing(it->second, bios_drive)) {
        out = make_bios_volume(*this, drives[size_t(d)].disk, bios_drive);
        return kErrNone;
    }
    uint16_t err = 0;
    out = make_raw_volume(it->second, drives[size_t(d)].disk, &faults, firmware.disk_status_register(), err);
    return err;
}

static bool raw_volume_name(const std::string& name, char& letter) {
    if (name.size() == 5 && upper(name.substr(0, 4)) == "DRV:" && isalpha(uint8_t(name[4]))) {
        letter = name[4];
        return true;
    }
    return false;
}

int Kernel::open_path(const std::string& name, uint8_t mode, std::shared_ptr<OpenFile>& out) {
    uint8_t access = mode & 7;
    if (access > 2) return kErrInvalidAccess;
    char letter;
    if (raw_volume_name(name, letter)) return open_raw_volume(letter, out);
    int drive;
    Path p;
    if (int e = resolve(name, drive, p)) return e;
    if (p.empty()) return kErrAccessDenied;
    if (auto dev = device_named(p.back())) { out = dev; out->access = access; return kErrNone; }
    uint16_t e = drives[size_t(drive)].fs->open(p, access, out);
    return e;
}

int Kernel::create_path(const std::string& name, uint16_t attr, bool exclusive,
                               std::shared_ptr<OpenFile>& out) {
    int drive;
    Path p;
    if (int e = resolve(name, drive, p)) return e;
    if (p.empty()) return kErrAccessDenied;
    if (auto dev = device_named(p.back())) { out = dev; return kErrNone; }
    return drives[size_t(drive)].fs->create(p, attr, exclusive, out);
}

uint32_t Kernel::jft_address(const Kernel& k, uint16_t psp) {
    const uint8_t* m = k.mem.data();
    uint32_t pp = linear(psp, 0x34);
    uint16_t off = uint16_t(m[pp] | m[pp + 1] << 8), seg = uint16_t(m[pp + 2] | m[pp + 3] << 8);
    return linear(seg, off);
}

int Kernel::alloc_handle(std::shared_ptr<OpenFile> f, uint16_t& handle) {
    if (!current_psp) return kErrTooManyOpen;
    uint32_t jft = jft_address(*this, current_psp);
    int slot = -1;
    for (int h = 0; h < kJftSize; ++h)
        if (mem[jft + uint32_t(h)] == 0xFF) { slot = h; break; }
    if (slot < 0) return kErrTooManyOpen;
    size_t idx = 0;
    while (idx < sft.size() && sft[idx].refs) ++idx;
    if (idx == kMaxSft) return kErrTooManyOpen;
    if (idx == sft.size()) sft.push_back({});
    sft[idx] = {std::move(f), 1};
    cpu.write8(jft + uint32_t(slot), uint8_t(idx));
    handle = uint16_t(slot);
    return kErrNone;
}

std::shared_ptr<OpenFile> Kernel::handle_file(uint16_t handle, int* sft_index) {
    if (!current_psp || handle >= kJftSize) return nullptr;
    uint8_t idx = mem[jft_address(*this, current_psp) + handle];
    if (idx == 0xFF || idx >= sft.size() || !sft[idx].refs) return nullptr;
    if (sft_index) *sft_index = idx;
    return sft[idx].file;
}

int Kernel::close_handle(uint16_t psp, uint16_t handle) {
    if (!psp || handle >= kJftSize) return kErrInvalidHandle;
    uint32_t a = jft_address(*this, psp) + handle;
    uint8_t idx = mem[a];
    if (idx == 0xFF || idx >= sft.size() || !sft[idx].refs) return kErrInvalidHandle;
    cpu.write8(a, 0xFF);
    if (--sft[idx].refs == 0) {
        sft[idx].file->close();
        sft[idx].file.reset();
    }
    return kErrNone;
}

bool Kernel::is_read_only(int, const std::vector<std::string>&) const { return false; }

// --- console input ----------------------------------------------------------

void Kernel::ctrl_c_abort() {
    console.write("^C\r\n");
    // Leave the kernel as if the caller's INT 21h had not happened and raise
    // int 23h from there, returning to that INT 21h. As DOS does, the stack
    // pointer then tells how the handler returned: IRET, or RETF with the
    // carry clear, runs the call again; RETF with the carry set ends the
    // program.
    uint16_t sp = cpu.reg(UC_X86_REG_SP);
    uint32_t f = linear(cpu.reg(UC_X86_REG_SS), sp);
    uint16_t ip = uint16_t(mem[f] | mem[f + 1] << 8);
    uint16_t cs = uint16_t(mem[f + 2] | mem[f + 3] << 8);
    uint16_t flags = uint16_t(mem[f + 4] | mem[f + 5] << 8);
    cpu.set_reg(UC_X86_REG_SP, uint16_t(sp + 6));
    uint32_t fl = flags;
    cpu.set_eflags(fl);
    cpu.set_reg(UC_X86_REG_CS, cs);
    break_calls.push_back({current_psp, cs, ip, uint16_t(sp + 6)});
    cpu.dispatch(0x23, uint16_t(ip - 2));
}

bool Kernel::break_handler_returned() {
    const BreakCall& call = break_calls.back();
    uint16_t ss = cpu.reg(UC_X86_REG_SS), sp = cpu.reg(UC_X86_REG_SP);
    uint32_t f = linear(ss, sp);
    uint16_t ip = uint16_t(mem[f] | mem[f + 1] << 8), cs = uint16_t(mem[f + 2] | mem[f + 3] << 8);
    uint16_t before = uint16_t(sp + 6);  // SP before this INT
    if (call.psp != current_psp || cs != call.cs || ip != call.ip || (before != call.sp && before != uint16_t(call.sp - 2)))
        return false;
    break_calls.pop_back();
    if (before == call.sp) return false;  // IRET
    // RETF: the flags word of the handler's INT is still on the stack,
    // under this INT's frame, whose flags are those the handler returned.
    uint16_t flags = uint16_t(mem[f + 4] | mem[f + 5] << 8);
    if (flags & 1) {
        terminate(0, 1);
        return true;
    }
    uint8_t frame[6];
    for (int i = 0; i < 6; ++i) frame[i] = mem[linear(ss, uint16_t(sp + i))];
    cpu.write(ss, uint16_t(sp + 2), frame, sizeof frame);
    cpu.set_reg(UC_X86_REG_SP, uint16_t(sp + 2));
    return false;
}

// One character of console input; false when the program has been ended
// (Ctrl-C, or no input left).
bool Kernel::console_char_in(uint8_t& c, bool echo, bool check_break) {
    if (pending_scan) {
        c = *pending_scan;
        pending_scan.reset();
        return true;
    }
    auto k = console.next_key();
    if (!k) {
        cpu.set_run_reason(StopReason::input_exhausted);
        terminate(0, 1);
        return false;
    }
    if ((k->ascii == 0 || k->ascii == 0xE0) && k->scan) {
        pending_scan = k->scan;
        c = 0;
        return true;
    }
    c = k->ascii;
    if (c == 3 && check_break) {
        ctrl_c_abort();
        return false;
    }
    if (echo) console.write(c);
    return true;
}

void Kernel::buffered_input(uint16_t seg, uint16_t off) {
    uint32_t buf = linear(seg, off);
    uint8_t max = mem[buf];
    if (max == 0) return;
    uint8_t count = 0;
    for (;;) {
        auto k = console.next_key();
        if (!k) {
            cpu.set_run_reason(StopReason::input_exhausted);
            terminate(0, 1);
            return;
        }
        uint8_t c = k->ascii;
        if (c == 0 || c == 0xE0) continue;  // editing keys: not kept
        if (c == 3) { ctrl_c_abort(); return; }
        if (c == '\n') continue;
        if (c == 8) {
            if (count) {
                console.write("\b \b");
                --count;
            }
            continue;
        }
        if (c == '\r') {
            cpu.write8(buf + 2 + count, '\r');
            console.write('\r');
            break;
        }
        if (count >= max - 1) {
            console.write(7);  // full: beep, the key is dropped
            continue;
        }
        cpu.write8(buf + 2 + count, c);
        console.write(c);
        ++count;
    }
    cpu.write8(buf + 1, count);
}

// Reads from the console in cooked mode: a whole edited line is taken at
// once (as with function 0Ah, up to 127 characters) and handed out, CR LF
// included, over as many reads as the caller makes.
void Kernel::console_handle_read(uint16_t seg, uint16_t off, uint16_t count, uint16_t& got) {
    got = 0;
    if (console_line.empty()) {
        std::string line;
        for (;;) {
            auto k = console.next_key();
            if (!k) {
                // No more input: end of file for handle reads.
                console_line = line;
                break;
            }
            uint8_t c = k->ascii;
            if (c == 0 || c == 0xE0) continue;
            if (c == 3) { ctrl_c_abort(); got = 0xFFFF; return; }
            if (c == 8) {
                if (!line.empty()) { console.write("\b \b"); line.pop_back(); }
                continue;
            }
            if (c == '\r' || c == '\n') {
                console.write("\r\n");
                console_line = line + "\r\n";
                break;
            }
            if (line.size() >= 127) { console.write(7); continue; }
            line.push_back(char(c));
            console.write(c);
        }
    }
    uint16_t n = uint16_t(std::min<size_t>(count, console_line.size()));
    cpu.write(seg, off, console_line.data(), n);
    console_line.erase(0, n);
    got = n;
}

void Kernel::console_raw_read(uint16_t seg, uint16_t off, uint16_t count, uint16_t& got) {
    got = 0;
    while (got < count) {
        uint8_t c;
        if (pending_scan) {
            c = *pending_scan;
            pending_scan.reset();
        } else {
            auto k = console.next_key();
            if (!k) break;
            c = k->ascii;
            if ((c == 0 || c == 0xE0) && k->scan) {
                pending_scan = k->scan;
                c = 0;
            }
        }
        cpu.write8(seg, uint16_t(off + got++), c);
    }
}

// --- termination --------------------------------------------------------------

void Kernel::terminate(uint8_t code, uint8_t type, uint16_t keep) {
    // In the middle of a driver request the driver's prefix is current, but
    // what ends (Abort at a critical error) is whoever made the request.
    uint16_t psp = driver_requests ? driver_requester : current_psp;
    if (driver_requests && type == 1) type = 2;  // ended at a critical error
    last_exit = uint16_t(code | type << 8);
    if (type == 3) cpu.set_run_reason(StopReason::resident);
    else if (cpu.run_reason() != StopReason::input_exhausted) cpu.set_run_reason(StopReason::exited);
    if (!psp || psp == root_psp) {
        // The root process never ends: its request is given up instead.
        if (driver_requests) request_aborted = true;
        cpu.set_exit_pending(true);
        return;
    }
    // Ctrl-C handlers of its that were running never return.
    while (!break_calls.empty() && break_calls.back().psp == psp) break_calls.pop_back();
    // The vectors a program may have changed through its prefix come back.
    cpu.write(0x22u * 4, &mem[linear(psp, 0x0A)], 12);
    if (type == 3) {
        uint16_t largest;
        mem_resize(psp, std::max<uint16_t>(keep, 6), largest);
    } else if (driver_requests) {
        // Its files are closed once the driver's request has unwound: the
        // driver takes one request at a time.
        ending_psp = psp;
    } else {
        release_program(psp);
    }
    cpu.set_exit_pending(true);
    console_line.clear();
    pending_scan.reset();
    current_psp = uint16_t(mem[linear(psp, 0x16)] | mem[linear(psp, 0x17)] << 8);
    program_running = false;
    trace(kTraceDos, "program %04X ended: code %u type %u\n", psp, code, type);
    if (!exec_frames.empty() && exec_frames.back().child == psp) {
        ExecFrame frame = exec_frames.back();
        exec_frames.pop_back();
        return_to_parent(frame);
    }
}

// --- programs started by programs ------------------------------------------

namespace {
uint16_t word_at(const std::vector<uint8_t>& mem, uint16_t seg, uint16_t off) {
    return uint16_t(mem[linear(seg, off)] | mem[linear(seg, uint16_t(off + 1))] << 8);
}
void put_word(Cpu& cpu, uint16_t seg, uint16_t off, uint16_t v) { cpu.write16(seg, off, v); }
}  // namespace

// AL=00h: DS:DX the program's name, ES:BX the parameter block (environment
// segment or 0 for a copy of the parent's, the command tail, two FCBs).
// The parent's stack, with the frame of its INT 21h on it, is kept in its
// prefix (2Eh); the child's terminate address (0Ah) is where that INT would
// have returned, and the child starts at once.
void Kernel::exec_program(uint16_t name_seg, uint16_t name_off, uint16_t block_seg, uint16_t block_off) {
    auto fail = [&](uint16_t e) {
        cpu.set_reg(UC_X86_REG_AX, e);
        cpu.set_flag_on_stack(1, true);
    };
    uint16_t parent = current_psp;
    if (!parent || cpu.depth()) return fail(kErrFunction);
    std::string name = read_asciiz(name_seg, name_off);
    uint16_t env_seg = word_at(mem, block_seg, block_off);
    uint16_t tail_off = word_at(mem, block_seg, uint16_t(block_off + 2));
    uint16_t tail_seg = word_at(mem, block_seg, uint16_t(block_off + 4));
    uint8_t tail_length = std::min<uint8_t>(mem[linear(tail_seg, tail_off)], 126);
    std::string tail;
    for (uint8_t i = 0; i < tail_length; ++i) {
        char c = char(mem[linear(tail_seg, uint16_t(tail_off + 1 + i))]);
        if (c == '\r') break;
        tail.push_back(c);
    }
    if (!env_seg) env_seg = word_at(mem, parent, 0x2C);
    std::vector<std::string> environment;
    for (uint16_t off = 0; env_seg && mem[linear(env_seg, off)] && off < 0x7F00;) {
        std::string s = read_asciiz(env_seg, off, 0x7F00);
        environment.push_back(s);
        off = uint16_t(off + s.size() + 1);
    }

    std::string canonical;
    std::vector<uint8_t> image;
    if (name.find('/') != std::string::npos || !read_program(name, canonical, image)) return fail(kErrFileNotFound);
    uint16_t ss = cpu.reg(UC_X86_REG_SS), sp = cpu.reg(UC_X86_REG_SP);
    uint16_t return_ip = word_at(mem, ss, sp), return_cs = word_at(mem, ss, uint16_t(sp + 2));
    ExecFrame frame{parent, 0, dta_seg, dta_off};
    if (!load_com(image, canonical, tail, environment)) {
        current_psp = parent;
        return fail(load_error.find("not enough memory") != std::string::npos ? kErrNoMemory : kErrBadFormat);
    }
    frame.child = current_psp;
    put_word(cpu, parent, 0x2E, sp);
    put_word(cpu, parent, 0x30, ss);
    put_word(cpu, frame.child, 0x0A, return_ip);
    put_word(cpu, frame.child, 0x0C, return_cs);
    for (int f = 0; f < 2; ++f) {
        uint16_t off = word_at(mem, block_seg, uint16_t(block_off + 6 + 4 * f));
        uint16_t seg = word_at(mem, block_seg, uint16_t(block_off + 8 + 4 * f));
        if (seg || off)
            for (uint16_t i = 0; i < 16; ++i)
                cpu.write8(frame.child, uint16_t(0x5C + 16 * f + i), mem[linear(seg, uint16_t(off + i))]);
    }
    exec_frames.push_back(frame);
    // The child is entered as any program is: only its 16-bit registers
    // are defined.
    cpu.dirty_upper_halves();
    trace(kTraceDos, "program %04X started by %04X\n", frame.child, parent);
}

// The parent goes on at the terminate address on the stack it had, with
// the flags of its INT 21h, carry clear.
void Kernel::return_to_parent(const ExecFrame& frame) {
    uint16_t ss = word_at(mem, frame.parent, 0x30), sp = word_at(mem, frame.parent, 0x2E);
    uint16_t flags = word_at(mem, ss, uint16_t(sp + 4));
    cpu.set_reg(UC_X86_REG_SS, ss);
    cpu.set_reg(UC_X86_REG_SP, uint16_t(sp + 6));
    cpu.set_reg(UC_X86_REG_CS, word_at(mem, 0, 0x22 * 4 + 2));
    cpu.set_reg(UC_X86_REG_IP, word_at(mem, 0, 0x22 * 4));
    cpu.set_eflags(uint32_t(flags & ~1u) | 2);
    dta_seg = frame.dta_seg;
    dta_off = frame.dta_off;
    program_running = true;
    cpu.set_exit_pending(false);
}

// What an ended program held: its files are closed (sizes and time stamps
// stored, on every kind of drive), its memory given back.
void Kernel::release_program(uint16_t psp) {
    bool pending = cpu.exit_pending();
    cpu.set_exit_pending(false);  // closing may call a filesystem driver
    for (uint16_t h = 0; h < kJftSize; ++h) close_handle(psp, h);
    free_owned_by(psp);
    cpu.set_exit_pending(pending);
}

// After the outermost driver request: a program ended inside it is released.
void Kernel::driver_request_done() {
    if (!ending_psp) return;
    uint16_t psp = ending_psp;
    ending_psp = 0;
    release_program(psp);
}

// --- the kernel's calls for filesystem drivers ---------------------------------

void Kernel::critical_error_service() {
    uint16_t ax = cpu.reg(UC_X86_REG_AX), di = cpu.reg(UC_X86_REG_DI);
    CriticalAnswer a = crit_handler ? crit_handler(ax, di) : cfg.critical_error_answer;
    crit_calls.push_back({ax, di, a});
    trace(kTraceDos, "critical error ax=%04X di=%04X -> %u\n", ax, di, unsigned(a));
    cpu.set_reg(UC_X86_REG_AX, uint16_t((ax & 0xFF00) | uint8_t(a)));
}

void Kernel::driver_call(uint16_t cx) {
    uint16_t ds = cpu.reg(UC_X86_REG_DS), di = cpu.reg(UC_X86_REG_DI);
    uint16_t dx = cpu.reg(UC_X86_REG_DX), bx = cpu.reg(UC_X86_REG_BX);
    auto fail = [&](uint16_t e) {
        cpu.set_reg(UC_X86_REG_AX, e);
        cpu.set_flag_on_stack(1, true);
    };
    auto ok = [&](uint16_t ax) {
        cpu.set_reg(UC_X86_REG_AX, ax);
        cpu.set_flag_on_stack(1, false);
    };
    switch (cx) {
    case 1: {  // registration
        RegisteredFilesystem r;
        r.name = read_asciiz(dx, bx, 16);
        if (r.name.empty()) return fail(kErrFunction);
        for (auto& e : registered)
            if (e.name == r.name) return fail(kErrAccessDenied);
        r.record_segment = dx;
        r.record_offset = bx;
        r.psp = current_psp;
        for (int i = 0; i < 23; ++i) {
            uint32_t a = linear(ds, uint16_t(di + 4 * i));
            r.entry_offset[i] = uint16_t(mem[a] | mem[a + 1] << 8);
            r.entry_segment[i] = uint16_t(mem[a + 2] | mem[a + 3] << 8);
        }
        registered.push_back(r);
        trace(kTraceDos, "filesystem \"%s\" registered\n", r.name.c_str());
        return ok(0);
    }
    case 4: {  // mount
        uint8_t req[16];
        for (int i = 0; i < 16; ++i) req[i] = mem[linear(ds, uint16_t(di + i))];
        int disk = req[0];
        if (!disk_images.count(disk)) return fail(kErrInvalidDrive);
        int letter = first_free_letter();
        if (letter < 0) return fail(kErrInvalidDrive);
        Drive& d = drives[size_t(letter)];
        if (dx == 0 && bx == 0) {
            d.disk = disk;
            memcpy(d.request, req, 16);
            trace(kTraceDos, "disk %d mounted raw at %c:\n", disk, 'A' + letter);
            return ok(uint16_t(letter));
        }
        std::string name = read_asciiz(dx, bx, 16);
        const RegisteredFilesystem* fs = nullptr;
        for (auto& r : registered)
            if (r.name == name) fs = &r;
        if (!fs) return fail(kErrFunction);
        d.disk = disk;
        d.driver_name = name;
        memcpy(d.request, req, 16);
        RegisteredFilesystem f = *fs;
        // The driver's mount entry: BL drive, DX:AX no volume file (the raw
        // volume of the drive), CX:SI this drive's kernel cell.
        Machine::Regs r;
        r.bx = uint16_t(letter);
        r.cx = kKernelSeg;
        r.si = uint16_t(kCellsOff + 4 * letter);
        r.ds = r.es = kKernelSeg;
        uint16_t sp = uint16_t(kKernelStackTop - cpu.depth() * 0x100);
        // The driver's handles (its volume) belong to its own prefix.
        uint16_t caller = current_psp;
        if (f.psp) current_psp = f.psp;
        bool called = f.entry_segment[17] || f.entry_offset[17];
        bool mounted = !called || cpu.far_call(f.entry_segment[17], f.entry_offset[17], r, kKernelSeg, sp);
        uint8_t error = 0;
        if (mounted && (f.entry_segment[21] || f.entry_offset[21])) {
            Machine::Regs e;
            e.ds = e.es = kKernelSeg;
            if (cpu.far_call(f.entry_segment[21], f.entry_offset[21], e, kKernelSeg, sp)) error = uint8_t(e.ax);
        }
        current_psp = caller;
        if (!mounted) {
            d = Drive{};
            return fail(kErrGeneralFailure);
        }
        if (error) {
            d = Drive{};
            return fail(error);
        }
        d.fs = make_driver_fs(*this, letter, f);
        trace(kTraceDos, "disk %d mounted with \"%s\" at %c:\n", disk, name.c_str(), 'A' + letter);
        return ok(uint16_t(letter));
    }
    case 5: {  // unmount
        uint8_t drive = mem[linear(dx, bx)];
        if (drive >= 26) return fail(kErrInvalidDrive);
        Drive& d = drives[drive];
        if (d.disk < 0 && d.driver_name.empty()) return fail(kErrInvalidDrive);
        for (auto& r : registered)
            if (r.name == d.driver_name && (r.entry_segment[18] || r.entry_offset[18])) {
                Machine::Regs e;
                e.bx = drive;
                e.ds = e.es = kKernelSeg;
                uint16_t caller = current_psp;
                if (r.psp) current_psp = r.psp;
                cpu.far_call(r.entry_segment[18], r.entry_offset[18], e, kKernelSeg,
                         uint16_t(kKernelStackTop - cpu.depth() * 0x100));
                current_psp = caller;
            }
        d = Drive{};
        trace(kTraceDos, "%c: unmounted\n", 'A' + drive);
        return ok(0);
    }
    case 7: {  // geometry report
        GeometryReport g;
        uint32_t a = linear(ds, di);
        g.drive = mem[a];
        g.bytes_per_sector = uint16_t(mem[a + 2] | mem[a + 3] << 8);
        g.total_blocks = uint32_t(mem[a + 4] | mem[a + 5] << 8 | mem[a + 6] << 16 | mem[a + 7] << 24);
        geometry.push_back(g);
        return ok(0);
    }
    default:
        return fail(kErrFunction);
    }
}

Kernel::DateTime Kernel::now() {
    cpu.update_tick_count();
    if (mem[0x470]) {
        cpu.write8(0x470u, 0);
        static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        int last = kDays[month - 1] + (month == 2 && leap);
        if (++day > last) {
            day = 1;
            if (++month > 12) month = 1, ++year;
        }
    }
    uint32_t count = uint32_t(mem[0x46C] | mem[0x46D] << 8 | mem[0x46E] << 16 | mem[0x46F] << 24);
    // 1,573,040 ticks to the day: hundredths = ticks x 8,640,000 / 1,573,040.
    uint64_t hundredths = uint64_t(count) * 8640000 / kTicksPerDay;
    uint32_t s = uint32_t(hundredths / 100);
    return {year, month, day, int(s / 3600), int(s / 60 % 60), int(s % 60), int(hundredths % 100)};
}

}  // namespace pcsim
