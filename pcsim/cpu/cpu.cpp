// The CPU side of the machine: Unicorn set-up, the interrupt vector table
// with its trap stubs, interrupt dispatch, hardware interrupts with the STI
// shadow, the virtual clock, port routing and nested calls from host code.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "cpu/cpu.h"

#include "devices/ata_disk.h"
#include "devices/ata_options.h"
#include "devices/atapi_cdrom.h"

// Unicorn 2.0.1, the engine Debian ships, sends every guest store through
// its check for self-modifying code, and that check begins by gathering a
// "page collection": a freshly allocated tree of the store's page and of the
// pages of every translation on it, made for page locks that the engine
// compiles out. On a page that holds a few dozen translations (a resident
// driver's stack or data beside its code, the kernel's stack beside a
// driver) that walk costs more than all the rest of the store, and it made
// most of the host time of a program that reads through a driver. Later
// Unicorn releases gather nothing (the function returns null); these two
// definitions give the engine that behaviour. The engine reaches both only
// through the dynamic linker, so the program's own definitions take the
// place of the library's, and nothing but the unlock ever receives what the
// lock returns. Under an engine that no longer calls them they are unused.
// They are built only against the engine version they follow (CMake), and
// the start-up check (check_engine) confirms that the engine reaches them.
#ifndef PCSIM_ENGINE_FAST_PATH
#define PCSIM_ENGINE_FAST_PATH 1
#endif
#ifdef PCSIM_ENGINE_FUNCTIONS_HIDDEN
// A test build: the engine never reaches these, as with an engine that binds
// its own calls inside itself.
#define PCSIM_ENGINE_FUNCTION __attribute__((visibility("hidden")))
#else
#define PCSIM_ENGINE_FUNCTION __attribute__((visibility("default")))
#endif
#if PCSIM_ENGINE_FAST_PATH
extern "C" {
PCSIM_ENGINE_FUNCTION void* page_collection_lock_x86_64(void*, uint64_t, uint64_t) { return nullptr; }
PCSIM_ENGINE_FUNCTION void page_collection_unlock_x86_64(void*) {}
}
#endif

// The rest of that check, and the slow path itself, the same way. The engine
// (2.0.1) keeps no record of which pages hold compiled code, so every store
// to any page leaves compiled code for its slow path, and there looks the
// page up in a four-level table before it finds whether the bytes hold code.
// The CPU below knows better: every translation the engine makes passes
// through tb_gen_code, which marks the bytes it covers in the CPU's code
// map (before any of them runs), and code_bits is then a superset of the
// bytes of every live translation. So a store to bytes the map leaves clear
// is let go at once, and a store to a page without any code lets the
// engine's own fast path take that page's stores from then on
// (tlb_set_dirty), until a translation on the page takes the page back
// (tlb_reset_dirty). Both engine functions and both of ours are reached
// through the dynamic linker, as above; ours hand every call that is not the
// running CPU's, or not the engine version whose layout is known, to the
// library's own.
namespace pcsim {
namespace {
thread_local Cpu* running_cpu = nullptr;  // the CPU inside uc_emu_start on this thread

template <typename Fn>
Fn library_function(const char* name) {
    void* f = dlsym(RTLD_NEXT, name);
    if (!f) {
        std::fprintf(stderr, "pcsim: the CPU engine has no %s\n", name);
        std::abort();
    }
    return reinterpret_cast<Fn>(f);
}
}  // namespace
}  // namespace pcsim

// The engine's TLB calls the fast path makes (weak: an engine without them
// never takes the fast path).
extern "C" {
__attribute__((weak)) void tlb_set_dirty_x86_64(void* cpu, uint64_t vaddr);
__attribute__((weak)) void tlb_reset_dirty_x86_64(void* cpu, uintptr_t host_start, uint64_t length);
}

#if PCSIM_ENGINE_FAST_PATH
extern "C" {

PCSIM_ENGINE_FUNCTION void* tb_gen_code_x86_64(void* cpu, uint64_t pc, uint64_t cs_base,
                                                                uint32_t flags, int cflags) {
    using Fn = void* (*)(void*, uint64_t, uint64_t, uint32_t, int);
    static const Fn library = pcsim::library_function<Fn>("tb_gen_code_x86_64");
    void* block = library(cpu, pc, cs_base, flags, cflags);
    if (pcsim::Cpu* running = pcsim::running_cpu) running->on_translation(cpu, block, pc, cs_base, flags);
    return block;
}

__attribute__((noinline)) static void check_store(void* uc, void* pages, uint64_t start, int len, uintptr_t retaddr) {
    using Fn = void (*)(void*, void*, uint64_t, int, uintptr_t);
    static const Fn library = pcsim::library_function<Fn>("tb_invalidate_phys_page_fast_x86_64");
    pcsim::Cpu* running = pcsim::running_cpu;
    if (running && running->store_misses_code(uc, start, len)) return;
    library(uc, pages, start, len, retaddr);
}

// Most stores that come here (a stack or data beside code) are answered
// before anything else is set up.
PCSIM_ENGINE_FUNCTION void tb_invalidate_phys_page_fast_x86_64(void* uc, void* pages, uint64_t start, int len,
                                                               uintptr_t retaddr) {
    pcsim::Cpu* running = pcsim::running_cpu;
    if (running && running->store_misses_code_at_once(uc, start, len)) return;
    check_store(uc, pages, start, len, retaddr);
}
}
#endif

namespace pcsim {

namespace {

void code_hook(uc_engine*, uint64_t address, uint32_t size, void* user) {
    static_cast<Cpu*>(user)->on_code(address, size);
}
void intr_hook(uc_engine*, uint32_t intno, void* user) {
    static_cast<Cpu*>(user)->on_intr(intno);
}
uint32_t in_hook(uc_engine*, uint32_t port, int size, void* user) {
    return static_cast<Cpu*>(user)->on_in(port, size);
}
void out_hook(uc_engine*, uint32_t port, int size, uint32_t value, void* user) {
    static_cast<Cpu*>(user)->on_out(port, size, value);
}
void memory_hook(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
    static_cast<Cpu*>(user)->on_memory(address, size, type == UC_MEM_WRITE);
}
bool unmapped_hook(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
    static_cast<Cpu*>(user)->on_memory(address, size, type == UC_MEM_WRITE_UNMAPPED);
    return false;
}

// The prefix bytes of an instruction: segments, operand and address size,
// LOCK, REP.
constexpr std::array<bool, 256> kPrefix = [] {
    std::array<bool, 256> t{};
    for (uint8_t b : {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3}) t[b] = true;
    return t;
}();

// First bytes after which on_code looks further: prefixes, HLT, far returns.
constexpr std::array<bool, 256> kFirstByteToLookAt = [] {
    std::array<bool, 256> t = kPrefix;
    for (uint8_t b : {0xF4, 0xCA, 0xCB}) t[b] = true;
    return t;
}();

void check(uc_err e, const char* what) {
    if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
}

}  // namespace

Cpu::Cpu(const MachineConfig& config, Tracer& tracer)
    : cfg(config),
      trace(tracer),
      mem(kMemorySize, 0),
      code_bits(kMemorySize / 64 + 1, 0),
      code_pages(kMemorySize / 4096 + 1, 0),
      unchecked_pages(kMemorySize / 4096 + 1, 0),
      day_base(config.start_tick % kTicksPerDay) {
    check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc), "uc_open");
    // The translation blocks and TLB of 2.0 are the ones on_translation and
    // store_misses_code know.
    unsigned major = 0, minor = 0;
    uc_version(&major, &minor);
    track_translations = PCSIM_ENGINE_FAST_PATH && major == 2 && minor == 0 && tlb_set_dirty_x86_64 &&
                         tlb_reset_dirty_x86_64;
    drop_on_every_write = !track_translations;
    check(uc_mem_map_ptr(uc, 0, kMemorySize, UC_PROT_ALL, mem.data()), "uc_mem_map_ptr");

    // Every vector points at its own stub F000:v*4 = INT v; IRET. When the
    // stub's INT runs, the host serves the call (see on_intr).
    for (int v = 0; v < 256; ++v) {
        const uint8_t stub[4] = {0xCD, uint8_t(v), 0xCF, 0x90};
        write(linear(kBiosSeg, uint16_t(v * 4)), stub, 4);
        write16(uint32_t(v * 4), uint16_t(v * 4));
        write16(uint32_t(v * 4 + 2), kBiosSeg);
    }
    write8(linear(kBiosSeg, kExitTrap), 0xF4);
    for (int d = 0; d <= kMaxDepth; ++d) write8(linear(kBiosSeg, uint16_t(kReturnTrap + d)), 0xF4);
    // BIOS data area: 640 KiB of base memory, ticks at 6Ch (the number of
    // hard disks at 75h is set once the channels are populated).
    write16(0x413u, 640);
    // Machine model byte and date, where software looks for them.
    write8(0xFFFFEu, 0xFC);

    uc_hook h;
    check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(code_hook), this, 1, 0), "code hook");
    hooks.push_back(h);
    check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(intr_hook), this, 1, 0), "intr hook");
    hooks.push_back(h);
    check(uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(in_hook), this, 1, 0, UC_X86_INS_IN),
          "in hook");
    hooks.push_back(h);
    check(uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(out_hook), this, 1, 0, UC_X86_INS_OUT),
          "out hook");
    hooks.push_back(h);
    if (cfg.strict_segments) {
        check(uc_hook_add(uc, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(memory_hook), this,
                          1, 0),
              "memory hook");
        hooks.push_back(h);
        check(uc_hook_add(uc, &h, UC_HOOK_MEM_READ_UNMAPPED | UC_HOOK_MEM_WRITE_UNMAPPED,
                          reinterpret_cast<void*>(unmapped_hook), this, 1, 0),
              "unmapped hook");
        hooks.push_back(h);
    }

    // Runs end at the trap their caller names (`execute`), each an HLT that
    // the engine executes as usual: it ends the run the way an exit address
    // would, but an exit address is translated afresh at every run that
    // reaches it, twice for every call into emulated code from the host.
    // With exits enabled and none set, the end address of a run is ignored.
    check(uc_ctl_exits_enable(uc), "exits");
    pic_.bios_defaults();
    pic_.trace = [this](const std::string& s) { trace(kTracePic, "pic: %s\n", s.c_str()); };
    port_devices.push_back(&pic_);
    port_devices.push_back(&uart_);
    for (int c = 0; c < 2; ++c) {
        channels[c] = std::make_unique<AtaChannel>(c, pic_, *this);
        channels[c]->trace = [this](const std::string& s) { trace(kTraceAta, "ata: %s\n", s.c_str()); };
        for (int u = 0; u < 2; ++u) {
            const AtaUnitConfig& a = cfg.ata[c][u];
            if (a.kind == AtaUnitConfig::cdrom) channels[c]->attach(u, std::make_unique<AtapiCdrom>(a.image));
            else if (a.kind == AtaUnitConfig::cdrom_empty) channels[c]->attach(u, std::make_unique<AtapiCdrom>());
            else if (a.kind == AtaUnitConfig::disk) channels[c]->attach(u, std::make_unique<AtaDisk>(a.image, true));
        }
        port_devices.push_back(channels[c].get());
    }
    // Device items once every device is in place: a channel's behaviour may
    // come from either of its places.
    for (int c = 0; c < 2; ++c)
        for (int u = 0; u < 2; ++u) {
            if (cfg.ata[c][u].settings.empty()) continue;
            AtaSettings settings;
            std::string error = parse_ata_settings(cfg.ata[c][u].settings, settings);
            if (!error.empty()) error = std::to_string(c) + ":" + std::to_string(u) + ": " + error;
            if (error.empty()) error = apply_ata_settings(settings, *channels[c], u, pic_);
            if (!error.empty()) throw std::invalid_argument("ATA " + error);
        }
    check_engine();
}

// --- the start-up check of the engine -----------------------------------------

namespace {
// Where the check runs: conventional memory nothing has written yet; put
// back to zeros afterwards.
constexpr uint16_t kCheckSeg = 0x1000;
// 2.0.1: a saved context is its size, mode and architecture (16 bytes),
// then the engine's x86 state, in which the exception in flight lies here.
constexpr size_t kContextHeader = 16;
constexpr size_t kExceptionInFlight = 0x1558;

// Each finding is told once per process, however many machines start.
void say_once(bool& said, const char* text) {
    if (said) return;
    said = true;
    std::fprintf(stderr, "pcsim: %s\n", text);
}
bool said_code_map = false, said_exceptions = false;
}  // namespace

bool Cpu::read_exception_field(int32_t& value) {
    if (!exception_context || !exception_field) return false;
    if (uc_context_save(uc, exception_context) != UC_ERR_OK) return false;
    std::memcpy(&value, reinterpret_cast<const char*>(exception_context) + kContextHeader + exception_field, 4);
    return true;
}

void Cpu::forget_exception() {
    int32_t in_flight = -1;
    if (!read_exception_field(in_flight) || in_flight == -1) return;
    in_flight = -1;
    std::memcpy(reinterpret_cast<char*>(exception_context) + kContextHeader + exception_field, &in_flight, 4);
    uc_context_restore(uc, exception_context);
}

// Runs the check's code from kCheckSeg:ip to the exit trap.
bool Cpu::run_check(uint16_t ip) {
    static const int kIds[] = {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS, UC_X86_REG_SP,
                               UC_X86_REG_IP};
    uint16_t values[] = {kCheckSeg, kCheckSeg, kCheckSeg, kCheckSeg, 0xFFF0, ip};
    void* ptrs[std::size(kIds)];
    for (size_t i = 0; i < std::size(kIds); ++i) ptrs[i] = &values[i];
    uc_reg_write_batch(uc, const_cast<int*>(kIds), ptrs, int(std::size(kIds)));
    uint32_t flags = 2;
    uc_reg_write(uc, UC_X86_REG_EFLAGS, &flags);
    check_vector = -1;
    Cpu* outer = running_cpu;
    running_cpu = this;
    uc_err e = uc_emu_start(uc, linear(kCheckSeg, ip), 0, 0, 0);
    running_cpu = outer;
    uint32_t end = linear(kBiosSeg, kExitTrap) + 1;
    return e == UC_ERR_OK && (linear(reg(UC_X86_REG_CS), reg(UC_X86_REG_IP)) == end || reg32(UC_X86_REG_EIP) == end);
}

// The fast path rests on the engine calling pcsim's own definitions of its
// internal functions (above): a build of the engine that binds those calls
// inside itself, or another version, leaves the code map blind, and a host
// write would then leave old code running. So before anything runs, a small
// routine is run, changed by the host and by a store of the engine's, and
// run again, each time with the new result required, and the map must have
// seen its translation. Where that fails, every host write drops the
// engine's code over its bytes whatever the map says (slower, and said
// once); where even that does not give the new result, the machine refuses
// to start. Two divide errors in a row must each reach vector 0, the
// engine's record of the first cleared as its own delivery would.
void Cpu::check_engine() {
    auto started = std::chrono::steady_clock::now();
    uc_context* saved = nullptr;
    check(uc_context_alloc(uc, &saved), "uc_context_alloc");
    uc_context_save(uc, saved);
    // The check's instructions pass the code hook as any do: no watchdog,
    // and the clock and the devices left as they were.
    const uint64_t executed_before = executed_, budget_before = budget_end, deadline_before = device_deadline;
    budget_end = ~0ull;
    checking = true;
    const uint32_t base = linear(kCheckSeg, 0);
    auto jump_to_exit = [](uint8_t* at) {
        const uint8_t jmp[5] = {0xEA, uint8_t(kExitTrap), uint8_t(kExitTrap >> 8), uint8_t(kBiosSeg),
                                uint8_t(kBiosSeg >> 8)};
        std::memcpy(at, jmp, 5);
    };
    // mov ax, 1111h; jmp far exit
    uint8_t routine[8] = {0xB8, 0x11, 0x11};
    jump_to_exit(routine + 3);
    // mov byte [0002], 33h; jmp far exit
    uint8_t store[10] = {0xC6, 0x06, 0x02, 0x00, 0x33};
    jump_to_exit(store + 5);
    auto changes_take = [&](bool map_required, uint16_t first) {
        write(base, routine, sizeof routine);
        write(base + 0x100, store, sizeof store);
        write16(base + 1, first);
        uint64_t seen = translations_seen;
        if (!run_check(0) || reg(UC_X86_REG_AX) != first) return false;
        if (map_required && (translations_seen == seen || !may_hold_code(base, base + 3))) return false;
        write16(base + 1, uint16_t(first + 0x0101));  // from the host
        if (!run_check(0) || reg(UC_X86_REG_AX) != uint16_t(first + 0x0101)) return false;
        if (!run_check(0x100) || !run_check(0)) return false;  // a store of the engine's
        return reg(UC_X86_REG_AX) == uint16_t(0x3300 | uint8_t(first + 0x01));
    };
    const bool known_engine = track_translations;
    drop_on_every_write = !track_translations;
    bool fast = track_translations && changes_take(true, 0x1111);
    if (!fast) {
        if (track_translations) stop_tracking_translations();
        drop_on_every_write = true;
        if (!changes_take(false, 0x4444)) {
            checking = false;
            budget_end = budget_before;
            uc_context_free(saved);
            throw std::runtime_error(
                "the CPU engine runs old code after its memory changed, even with its translations dropped: "
                "refusing to run");
        }
    }
    engine_check_.code_map = fast;

    // xor cx, cx; div cx (the check's exception hook leaves for the exit).
    const uint8_t divide[4] = {0x31, 0xC9, 0xF7, 0xF1};
    write(base + 0x200, divide, sizeof divide);
    if (uc_context_alloc(uc, &exception_context) == UC_ERR_OK &&
        *reinterpret_cast<const size_t*>(exception_context) + kContextHeader == uc_context_size(uc) &&
        *reinterpret_cast<const size_t*>(exception_context) >= kExceptionInFlight + 4) {
        int32_t before = 0;
        exception_field = kExceptionInFlight;
        read_exception_field(before);
        check_in_flight = 1;
        bool first = run_check(0x200) && check_vector == 0 && check_in_flight == 0 && before == -1;
        bool second = first && run_check(0x200) && check_vector == 0;
        if (!second) exception_field = 0;
    }
    engine_check_.exceptions = exception_field != 0;

    fill(base, 0, 0x300);
    checking = false;
    executed_ = executed_before;
    budget_end = budget_before;
    device_deadline = deadline_before;
    current_instruction = 0;
    if_seen_at = ~0ull;
    irq_check = true;
    uc_context_restore(uc, saved);
    uc_context_free(saved);
    engine_check_.nanoseconds = uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count());
    if (!fast)
        say_once(said_code_map, known_engine
                                    ? "the CPU engine does not reach pcsim's definitions of its internal functions; "
                                      "every host write into memory now drops the engine's code over it (slower)"
                                    : "the CPU engine is not the version whose internals pcsim follows; every host "
                                      "write into memory now drops the engine's code over it (slower)");
    if (!engine_check_.exceptions)
        say_once(said_exceptions, "the CPU engine's record of an exception in flight could not be cleared: a "
                                  "repeated exception ends the program as a CPU error");
}

Cpu::~Cpu() {
    if (exception_context) uc_context_free(exception_context);
    for (uc_context* ctx : contexts)
        if (ctx) uc_context_free(ctx);
    if (uc) uc_close(uc);
}

void Tracer::operator()(unsigned flag, const char* fmt, ...) const {
    if (!(cfg_.trace & flag)) return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(out, fmt, ap);
    va_end(ap);
}

uint16_t Cpu::reg(int id) {
    uint16_t v = 0;
    uc_reg_read(uc, id, &v);
    return v;
}
uint32_t Cpu::reg32(int id) {
    uint32_t v = 0;
    uc_reg_read(uc, id, &v);
    return v;
}
void Cpu::regs(const int* ids, uint16_t* values, int count) {
    uint32_t wide[16] = {};
    void* ptrs[16];
    for (int done = 0; done < count; done += 16) {
        int n = std::min(count - done, 16);
        for (int i = 0; i < n; ++i) ptrs[i] = &wide[i];
        uc_reg_read_batch(uc, const_cast<int*>(ids + done), ptrs, n);
        for (int i = 0; i < n; ++i) values[done + i] = uint16_t(wide[i]);
    }
}
void Cpu::set_reg(int id, uint16_t v) { uc_reg_write(uc, id, &v); }
void Cpu::set_eflags(uint32_t flags) { uc_reg_write(uc, UC_X86_REG_EFLAGS, &flags); }

void Cpu::begin_run(uint64_t max_instructions) {
    if_seen_at = ~0ull;
    set_budget(max_instructions);
    begin_guards();
}

void Cpu::push16(uint16_t v) {
    uint16_t sp = uint16_t(reg(UC_X86_REG_SP) - 2);
    set_reg(UC_X86_REG_SP, sp);
    write16(reg(UC_X86_REG_SS), sp, v);
}

// While a stub serves an INT, SS:SP points at the frame the caller's INT
// pushed (IP, CS, FLAGS); the stub's IRET gives these FLAGS back.
void Cpu::set_flag_on_stack(uint16_t mask, bool on) {
    static const int kIds[] = {UC_X86_REG_SS, UC_X86_REG_SP};
    uint16_t at[2];
    regs(kIds, at, 2);
    uint16_t off = uint16_t(at[1] + 4);
    uint16_t f = uint16_t(mem[linear(at[0], off)] | mem[linear(at[0], uint16_t(off + 1))] << 8);
    f = on ? (f | mask) : (f & ~mask);
    write16(at[0], off, f);
}

// The real-mode interrupt: push FLAGS, CS, IP; clear IF and TF; load CS:IP
// from the vector table.
uint16_t Cpu::dispatch(uint8_t vector, uint16_t return_ip, uint16_t skip) {
    static const int kIn[] = {UC_X86_REG_EFLAGS, UC_X86_REG_CS, UC_X86_REG_SS, UC_X86_REG_SP};
    uint32_t in[4] = {};
    void* in_ptrs[4] = {&in[0], &in[1], &in[2], &in[3]};
    uc_reg_read_batch(uc, const_cast<int*>(kIn), in_ptrs, 4);
    uint32_t flags = in[0];
    uint16_t cs = uint16_t(in[1]), ss = uint16_t(in[2]), sp = uint16_t(in[3]);
    // The frame in one write (it may wrap at offset 0 of the stack segment).
    const uint8_t frame[6] = {uint8_t(return_ip), uint8_t(return_ip >> 8), uint8_t(cs),
                              uint8_t(cs >> 8),   uint8_t(flags),          uint8_t(flags >> 8)};
    sp = uint16_t(sp - 6);
    write(ss, sp, frame, 6);
    flags &= ~uint32_t(0x300);
    uint16_t off = uint16_t(mem[vector * 4] | mem[vector * 4 + 1] << 8);
    uint16_t seg = uint16_t(mem[vector * 4 + 2] | mem[vector * 4 + 3] << 8);
    uint16_t ip = uint16_t(off + skip);
    static const int kOut[] = {UC_X86_REG_SP, UC_X86_REG_EFLAGS, UC_X86_REG_CS, UC_X86_REG_IP};
    void* out_ptrs[4] = {&sp, &flags, &seg, &ip};
    uc_reg_write_batch(uc, const_cast<int*>(kOut), out_ptrs, 4);
    stats.interrupts[vector]++;
    trace(kTraceInt, "int %02Xh -> %04X:%04X (from %04X)\n", vector, seg, off, return_ip);
    return sp;
}

void Cpu::on_intr(uint32_t intno) {
    // An exception (not an INT): the engine must not keep it in flight.
    bool exception_vector = intno == 0 || intno == 8 || (intno >= 10 && intno <= 14);
    if (checking) {
        if (exception_vector) read_exception_field(check_in_flight);
        check_vector = int(intno);
        forget_exception();
        set_reg(UC_X86_REG_CS, kBiosSeg);
        set_reg(UC_X86_REG_IP, kExitTrap);
        return;
    }
    if (exception_vector) {
        if (!exception_field && intno == 8) {
            // The engine took a second exception for a double fault (its
            // record of the first could not be cleared): not what a 386 in
            // real mode does, and not to be passed off as IRQ 0.
            uint32_t at = linear(reg(UC_X86_REG_CS), uint16_t(reg(UC_X86_REG_IP) - 2));
            if (!(at + 1 < kMemorySize && mem[at] == 0xCD && mem[at + 1] == 0x08)) {
                stop_machine("a repeated exception became a double fault in the CPU engine");
                return;
            }
        }
        forget_exception();
    }
    static const int kIds[] = {UC_X86_REG_CS, UC_X86_REG_IP, UC_X86_REG_SS, UC_X86_REG_SP};
    uint16_t at[4];
    regs(kIds, at, 4);
    uint16_t cs = at[0], ip = at[1];
    uint8_t v = uint8_t(intno);
    // The firmware and the kernel run on the caller's stack, below the frame
    // of the caller's INT (host code leaves what real handlers' frames would).
    uint16_t ss = at[2], sp = at[3];
    uint32_t frame = linear(ss, sp);
    StackUser who{"int %02Xh returning to %04X:%04X", v, uint16_t(mem[frame + 2] | mem[frame + 3] << 8),
                  uint16_t(mem[frame] | mem[frame + 1] << 8)};
    auto serve_at_stub = [&] {
        use_caller_stack(ss, uint16_t(sp + 6), who);
        if (!fatal.empty()) return false;
        stats.interrupts[v]++;
        services_->serve_stub(v);
        return true;
    };
    if (cs == kBiosSeg && ip == uint16_t(v * 4 + 2)) {
        if (!serve_at_stub()) return;
    } else if (services_->serve_trap(cs, ip, v)) {
        use_caller_stack(ss, uint16_t(sp + 6), who);
    } else if (leads_to_own_stub(v)) {
        // The vector leads straight to its trap stub: the stub's INT is
        // served here at once, as if it had run (it is counted), and the
        // stub's IRET returns. One trip out of the engine and back is saved.
        sp = dispatch(v, ip, 2);
        ++executed_;
        current_instruction = linear(kBiosSeg, uint16_t(v * 4));
        frame = linear(ss, sp);
        who.cs = uint16_t(mem[frame + 2] | mem[frame + 3] << 8);
        who.ip = uint16_t(mem[frame] | mem[frame + 1] << 8);
        if (!serve_at_stub()) return;
    } else {
        dispatch(v, ip);
        return;
    }
    if (!fatal.empty()) {
        uc_emu_stop(uc);  // a check failed inside the service: this level stops too
        return;
    }
    if (exit_pending_) {
        if (depth_ == 0) {
            // The program has ended: leave through the exit trap.
            exit_pending_ = false;
            set_reg(UC_X86_REG_CS, kBiosSeg);
            set_reg(UC_X86_REG_IP, kExitTrap);
        } else {
            uc_emu_stop(uc);
        }
    }
}

// The instruction at `address` past its prefixes (at most 14 of them: an
// instruction is at most 15 bytes; longer ones, and LOCK before these, are
// the engine's to refuse): a stop for HLT, which waits for an interrupt
// whatever its prefixes, and under strict segments for a far return. With
// memory hooks in place the engine (2.0.1) loses the offset a real-mode far
// return pops (the instruction pointer is put back to the RETF itself
// before the new CS applies), so such a return is done here.
Cpu::Stop Cpu::stop_for(uint32_t address) {
    uint8_t op = mem[address];
    uint32_t length = 1;
    bool lock = false;
    while (kPrefix[op]) {
        if (length == 15) return Stop::none;
        lock |= op == 0xF0;
        op = mem[address + length++];
    }
    if (lock) return Stop::none;
    if (op == 0xF4) {
        stop_length = length;
        return Stop::hlt;
    }
    if (cfg.strict_segments && (op == 0xCB || op == 0xCA)) return Stop::far_return;
    return Stop::none;
}

// Whether vector `v` leads to its own trap stub (INT v; IRET at F000:v*4),
// untouched.
bool Cpu::leads_to_own_stub(uint8_t v) const {
    uint32_t stub = linear(kBiosSeg, uint16_t(v * 4));
    return mem[v * 4] == uint8_t(v * 4) && mem[v * 4 + 1] == uint8_t((v * 4) >> 8) &&
           mem[v * 4 + 2] == uint8_t(kBiosSeg) && mem[v * 4 + 3] == uint8_t(kBiosSeg >> 8) && mem[stub] == 0xCD &&
           mem[stub + 1] == v && mem[stub + 2] == 0xCF;
}

void Cpu::on_code(uint64_t address, uint32_t size) {
    // The HLT of a trap that ends a run or a host far call is no instruction
    // of the machine's: it is not counted, and nothing is delivered before it.
    if (address >= linear(kBiosSeg, kExitTrap) && address <= linear(kBiosSeg, kReturnTrap + kMaxDepth)) return;
    ++executed_;
    current_instruction = address;
    if (!interrupt_returns.empty()) check_interrupt_return(address);
    // The instruction's bytes may now be held by compiled code (where
    // translations are not seen as they are made).
    if (!track_translations && address + size <= kMemorySize) {
        uint32_t a = uint32_t(address), bit = a & 63;
        if (bit + size <= 64) {
            uint64_t m = (size >= 64 ? ~0ull : (1ull << size) - 1) << bit;
            uint64_t& w = code_bits[a >> 6];
            if ((w & m) != m) {
                w |= m;
                code_pages[a >> 12] = 1;
            }
        } else {
            mark_code(a, a + size);
        }
    }
    if ((cfg.trace & kTraceCpu) && !checking) {
        fprintf(trace.out, "%05llX %04X:%04X ax=%04X bx=%04X cx=%04X dx=%04X si=%04X di=%04X bp=%04X sp=%04X ds=%04X es=%04X ss=%04X fl=%04X  %02X %02X %02X %02X\n",
                (unsigned long long)address, reg(UC_X86_REG_CS), uint16_t(address - reg(UC_X86_REG_CS) * 16u),
                reg(UC_X86_REG_AX), reg(UC_X86_REG_BX), reg(UC_X86_REG_CX), reg(UC_X86_REG_DX),
                reg(UC_X86_REG_SI), reg(UC_X86_REG_DI), reg(UC_X86_REG_BP), reg(UC_X86_REG_SP),
                reg(UC_X86_REG_DS), reg(UC_X86_REG_ES), reg(UC_X86_REG_SS), reg(UC_X86_REG_FLAGS),
                mem[address], mem[address + 1], mem[address + 2], mem[address + 3]);
    }
    auto stop_here = [&](Stop why) {
        stop = why;
        stop_addr = address;
        mark_unexecuted(address);
        uc_emu_stop(uc);
    };
    if (executed_ >= budget_end) return stop_here(Stop::watchdog);
    // One look at the first byte in the usual case (no prefix, no HLT, no
    // far return).
    if (address + 16 < kMemorySize && kFirstByteToLookAt[mem[address]]) {
        Stop why = stop_for(uint32_t(address));
        if (why != Stop::none) return stop_here(why);
    }
    if (clock_instructions() >= device_deadline) update_devices();
    if (irq_check && !pic_.pending_vector()) irq_check = false;
    if (irq_check) {
        uint32_t flags = reg32(UC_X86_REG_EFLAGS);
        if (flags & 0x200) {
            // IF must have been 1 before the previous instruction too: the
            // instruction after STI still runs with interrupts held off.
            if (if_seen_at == executed_ - 1) return stop_here(Stop::irq);
            if_seen_at = executed_;
        }
    }
}

// Devices run lazily; bring them up to the clock when one has something due,
// and every few thousand instructions anyway for tick-based delays.
void Cpu::update_devices() {
    uint64_t now = clock_instructions();
    uint64_t next = now + 4096;
    for (auto& c : channels) {
        c->update();
        if (auto d = c->next_deadline()) next = std::min(next, std::max(*d, now + 1));
    }
    device_deadline = next;
    irq_check = true;
    take_device_stop();
    // Programs may poll 40:6Ch directly; keep it within a few thousand
    // instructions of the clock.
    update_tick_count();
}

void Cpu::deliver_irq() {
    uint8_t v = pic_.acknowledge();
    stats.irqs_delivered++;
    trace(kTracePic, "irq: vector %02Xh delivered at %04X:%04X\n", v, reg(UC_X86_REG_CS), reg(UC_X86_REG_IP));
    StackUser who{"interrupt %02Xh at %04X:%04X", v, reg(UC_X86_REG_CS), reg(UC_X86_REG_IP)};
    use_caller_stack(reg(UC_X86_REG_SS), reg(UC_X86_REG_SP), who);
    if (!fatal.empty()) return;
    enter_interrupt_handler(v);
    dispatch(v, reg(UC_X86_REG_IP));
}

// A device that refused to go on stops the machine. The run is abandoned,
// so stopping from a port hook is safe here.
void Cpu::take_device_stop() {
    for (auto& c : channels)
        if (auto why = c->stop_request()) {
            std::string text = *why;
            c->clear_stop_request();
            stop_machine(text);
        }
}

uint32_t Cpu::ticks() const {
    return uint32_t(clock_instructions() / cfg.instructions_per_tick);
}

void Cpu::update_tick_count() {
    uint64_t now = uint64_t(day_base + int64_t(ticks()));
    uint64_t days = now / kTicksPerDay;
    if (days > days_flagged) {
        // Any number of midnights passed since the last look read as one,
        // as the firmware's flag byte does.
        write8(0x470u, 1);
        days_flagged = days;
    }
    write32(0x46Cu, uint32_t(now % kTicksPerDay));
}

void Cpu::set_tick_count(uint32_t count) {
    day_base = int64_t(count % kTicksPerDay) - int64_t(ticks());
    days_flagged = 0;
    write8(0x470u, 0);
    update_tick_count();
}

void Cpu::mark_code(uint32_t begin, uint32_t end) {
    for (uint32_t a = begin; a < end; ++a) code_bits[a >> 6] |= 1ull << (a & 63);
    if (begin < end)
        for (uint32_t page = begin >> 12; page <= (end - 1) >> 12; ++page) code_pages[page] = 1;
}

// Where translations are not seen as they are made, a translation that ran
// from `address` but stopped there may go on unexecuted, at the latest to the
// end of the next page.
void Cpu::mark_unexecuted(uint64_t address) {
    if (track_translations || address >= kMemorySize) return;
    uint32_t a = uint32_t(address);
    mark_code(a, std::min<uint32_t>((a | 0xFFF) + 0x1001, kMemorySize));
}

bool Cpu::may_hold_code(uint32_t begin, uint32_t end) const {
    while (begin < end) {
        uint32_t bit = begin & 63, n = std::min<uint32_t>(64 - bit, end - begin);
        uint64_t mask = n == 64 ? ~0ull : ((1ull << n) - 1) << bit;
        if (code_bits[begin >> 6] & mask) return true;
        begin += n;
    }
    return false;
}

void Cpu::write(uint32_t address, const void* data, size_t n) {
    if (address >= kMemorySize || n == 0) return;
    n = std::min<size_t>(n, kMemorySize - address);
    std::memcpy(&mem[address], data, n);
    written(address, uint32_t(address + n));
}

void Cpu::fill(uint32_t address, uint8_t value, size_t n) {
    if (address >= kMemorySize || n == 0) return;
    n = std::min<size_t>(n, kMemorySize - address);
    std::memset(&mem[address], value, n);
    written(address, uint32_t(address + n));
}

void Cpu::write(uint16_t seg, uint16_t off, const void* data, size_t n) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (n) {
        size_t run = std::min<size_t>(n, 0x10000 - off);
        write(linear(seg, off), bytes, run);
        bytes += run;
        n -= run;
        off = 0;
    }
}

void Cpu::fill(uint16_t seg, uint16_t off, uint8_t value, size_t n) {
    while (n) {
        size_t run = std::min<size_t>(n, 0x10000 - off);
        fill(linear(seg, off), value, run);
        n -= run;
        off = 0;
    }
}

void Cpu::drop_code(uint32_t begin, uint32_t end) {
    end = std::min<uint32_t>(end, kMemorySize);
    if (end <= begin) return;
    if (drop_on_every_write) {
        uc_ctl_remove_cache(uc, begin, end);
        return;
    }
    if (!may_hold_code(begin, end)) return;
    uc_ctl_remove_cache(uc, begin, end);
    // No compiled code holds these bytes any more.
    for (uint32_t a = begin; a < end; ++a) code_bits[a >> 6] &= ~(1ull << (a & 63));
    for (uint32_t page = begin >> 12; page <= (end - 1) >> 12; ++page)
        code_pages[page] = may_hold_code(page << 12, std::min<uint32_t>((page + 1) << 12, kMemorySize));
}

// The translation block of the engine (2.0): pc, cs_base, flags, then the
// size of the guest code it covers. The block's own copy of what it was made
// from confirms the layout; where it does not, the block is taken to reach to
// the end of the next page (a block is shorter than a page plus one
// instruction), and the engine checks every store again.
void Cpu::on_translation(void* engine_cpu_state, const void* block, uint64_t pc, uint64_t cs_base, uint32_t flags) {
    if (!track_translations || !block || pc >= kMemorySize) return;
    if (engine_cpu && engine_cpu != engine_cpu_state) return;  // not this CPU's engine
    engine_cpu = engine_cpu_state;
    uint64_t block_pc = 0, block_cs_base = 0;
    uint32_t block_flags = 0;
    uint16_t size = 0;
    const auto* bytes = static_cast<const uint8_t*>(block);
    std::memcpy(&block_pc, bytes, 8);
    std::memcpy(&block_cs_base, bytes + 8, 8);
    std::memcpy(&block_flags, bytes + 16, 4);
    std::memcpy(&size, bytes + 20, 2);
    uint32_t begin = uint32_t(pc), end;
    if (block_pc == pc && block_cs_base == cs_base && block_flags == flags && size >= 1 && size <= 0x1010) {
        end = uint32_t(std::min<uint64_t>(pc + size, kMemorySize));
    } else {
        end = std::min<uint32_t>((begin | 0xFFF) + 0x1001, kMemorySize);
        stop_tracking_translations();
    }
    mark_code(begin, end);
    ++translations_seen;
    for (uint32_t page = begin >> 12; page <= (end - 1) >> 12; ++page)
        if (unchecked_pages[page]) {
            tlb_reset_dirty_x86_64(engine_cpu, reinterpret_cast<uintptr_t>(&mem[page << 12]), 0x1000);
            unchecked_pages[page] = 0;
        }
}

void Cpu::stop_tracking_translations() {
    track_translations = false;
    for (uint32_t page = 0; page < unchecked_pages.size(); ++page)
        if (unchecked_pages[page]) {
            uint32_t length = std::min<uint32_t>(0x1000, kMemorySize - (page << 12));
            tlb_reset_dirty_x86_64(engine_cpu, reinterpret_cast<uintptr_t>(&mem[page << 12]), length);
            unchecked_pages[page] = 0;
        }
}

bool Cpu::store_misses_code(const void* engine, uint64_t address, int size) {
    if (engine != uc || !track_translations || size <= 0 || address + uint64_t(size) > kMemorySize) return false;
    uint32_t a = uint32_t(address);
    if (!code_pages[a >> 12]) return store_on_page_without_code(a);
    return !may_hold_code(a, a + uint32_t(size));
}

bool Cpu::store_on_page_without_code(uint32_t address) {
    // Its further stores go straight through (until the engine fills the
    // page's TLB entry again and one more comes here).
    uint32_t page = address >> 12;
    if (engine_cpu) {
        tlb_set_dirty_x86_64(engine_cpu, uint64_t(page) << 12);
        unchecked_pages[page] = 1;
    }
    return true;
}

bool Cpu::execute(uint32_t until) {
    for (;;) {
        if (!fatal.empty()) {
            cpu_error = fatal;
            run_reason_ = fatal_reason;
            return false;
        }
        stop = Stop::none;
        static const int kIds[] = {UC_X86_REG_CS, UC_X86_REG_IP};
        uint16_t at[2];
        regs(kIds, at, 2);
        uint16_t cs = at[0];
        uint32_t begin = linear(cs, at[1]);
        if (begin == until) return true;
        irq_check = true;
        Cpu* outer = running_cpu;
        running_cpu = this;
        uc_err e = uc_emu_start(uc, begin, until, 0, 0);
        running_cpu = outer;
        if (!fatal.empty()) continue;  // reported at the top
        if (e != UC_ERR_OK) {
            cs = reg(UC_X86_REG_CS);
            // The engine may have compiled code it never ran where it
            // failed (an invalid opcode): from there (IP may read back
            // linear) and from where the run began, to the end of the next
            // page.
            for (uint32_t a : {begin, linear(cs, reg(UC_X86_REG_IP)), uint32_t(reg32(UC_X86_REG_EIP))})
                mark_unexecuted(a);
            char buf[160];
            snprintf(buf, sizeof buf, "CPU error at %04X:%04X: %s", cs, reg(UC_X86_REG_IP), uc_strerror(e));
            cpu_error = buf;
            run_reason_ = StopReason::cpu_error;
            return false;
        }
        if (stop == Stop::none) {
            if (exit_pending_ && depth_ > 0) return false;  // stopped by a nested program end
            // Otherwise only the trap HLT at `until` ends a run here. The
            // engine halts by itself elsewhere too (a HLT the code hook did
            // not see, a shutdown it took for a triple fault): that is no
            // end of the program's.
            cs = reg(UC_X86_REG_CS);
            uint16_t ip = reg(UC_X86_REG_IP);
            uint32_t at = linear(cs, ip), eip = reg32(UC_X86_REG_EIP);
            if (at == until + 1 || at == until || eip == until + 1 || eip == until) return true;
            char buf[160];
            snprintf(buf, sizeof buf, "CPU error at %04X:%04X: the CPU engine stopped by itself (not at an exit)", cs,
                     ip);
            cpu_error = buf;
            run_reason_ = StopReason::cpu_error;
            return false;
        }
        // After a stop from the code hook IP reads back linear: set it right.
        cs = reg(UC_X86_REG_CS);
        set_reg(UC_X86_REG_IP, uint16_t(stop_addr - uint32_t(cs) * 16));
        switch (stop) {
        case Stop::irq:
            deliver_irq();
            break;
        case Stop::far_return:
            far_return(uint32_t(stop_addr));
            break;
        case Stop::hlt: {
            set_reg(UC_X86_REG_IP, uint16_t(stop_addr + stop_length - uint32_t(cs) * 16));
            uint32_t flags = reg32(UC_X86_REG_EFLAGS);
            if (!(flags & 0x200)) {
                char buf[120];
                snprintf(buf, sizeof buf, "HLT with interrupts disabled at %04X:%04X", cs,
                         uint16_t(stop_addr - uint32_t(cs) * 16));
                cpu_error = buf;
                run_reason_ = StopReason::halted;
                return false;
            }
            // Idle: the clock jumps to the next tick, as the timer would wake us.
            uint64_t per = cfg.instructions_per_tick;
            uint64_t now = clock_instructions();
            uint64_t wake = now + (per - now % per);
            for (auto& c : channels)
                if (auto d = c->next_deadline()) wake = std::min(wake, std::max(*d, now));
            idle_skipped += wake - now;
            update_tick_count();
            update_devices();
            if (pic_.pending_vector()) deliver_irq();
            break;
        }
        case Stop::watchdog: {
            char buf[120];
            snprintf(buf, sizeof buf, "instruction limit reached at %04X:%04X", cs,
                     uint16_t(stop_addr - uint32_t(cs) * 16));
            cpu_error = buf;
            run_reason_ = StopReason::instruction_limit;
            return false;
        }
        default:
            break;
        }
    }
}

// RETF (CBh), RETF imm16 (CAh), with 66h the 32-bit forms: offset and
// segment popped, then the immediate's bytes dropped. The stack reads are
// checked against the segments' windows as the engine's would be.
void Cpu::far_return(uint32_t at) {
    // Of the prefixes only 66h matters (once or more): the stack is SS's
    // whatever segment prefix stands there, and its size is SP's in real
    // mode whatever the address size.
    bool wide = false;
    uint32_t op = at;
    while (op < at + 14 && kPrefix[mem[op]]) wide |= mem[op++] == 0x66;
    uint16_t ss = reg(UC_X86_REG_SS), sp = reg(UC_X86_REG_SP);
    unsigned width = wide ? 4 : 2;
    auto word = [&](uint16_t off) {
        uint32_t a = linear(ss, off);
        check_segment_limit(a, int(width), false);
        uint32_t v = 0;
        for (unsigned i = 0; i < width; ++i) v |= uint32_t(mem[linear(ss, uint16_t(off + i))]) << (8 * i);
        return v;
    };
    uint32_t ip = word(sp);
    uint16_t cs = uint16_t(word(uint16_t(sp + width)));
    uint16_t drop = mem[op] == 0xCA ? uint16_t(mem[op + 1] | mem[op + 2] << 8) : 0;
    if (!fatal.empty()) return;
    set_reg(UC_X86_REG_SP, uint16_t(sp + 2 * width + drop));
    set_reg(UC_X86_REG_CS, cs);
    uint32_t eip = wide ? ip : uint16_t(ip);
    uc_reg_write(uc, UC_X86_REG_EIP, &eip);
}

bool Cpu::far_call(uint16_t seg, uint16_t off, Machine::Regs& r, uint16_t ss, uint16_t sp) {
    if (depth_ == 0) fatal.clear();  // a call from the host starts afresh
    if (depth_ >= kMaxDepth || !fatal.empty()) return false;
    uc_context*& ctx = contexts[depth_];
    if (!ctx) check(uc_context_alloc(uc, &ctx), "uc_context_alloc");
    uc_context_save(uc, ctx);
    ++depth_;
    uint16_t trap = uint16_t(kReturnTrap + depth_);
    // The return address (the trap of this depth) on the given stack, and
    // the registers in one call to the engine.
    const uint8_t ret[4] = {uint8_t(trap), uint8_t(trap >> 8), uint8_t(kBiosSeg), uint8_t(kBiosSeg >> 8)};
    sp = uint16_t(sp - 4);
    write(ss, sp, ret, 4);
    uint32_t flags = r.flags | 2;
    uc_reg_write(uc, UC_X86_REG_EFLAGS, &flags);
    int ids[] = {UC_X86_REG_SS, UC_X86_REG_SP, UC_X86_REG_AX, UC_X86_REG_BX, UC_X86_REG_CX,
                 UC_X86_REG_DX, UC_X86_REG_SI, UC_X86_REG_DI, UC_X86_REG_BP, UC_X86_REG_DS,
                 UC_X86_REG_ES, UC_X86_REG_CS, UC_X86_REG_IP};
    uint16_t in[] = {ss, sp, r.ax, r.bx, r.cx, r.dx, r.si, r.di, r.bp, r.ds, r.es, seg, off};
    void* in_ptrs[std::size(ids)];
    for (size_t i = 0; i < std::size(ids); ++i) in_ptrs[i] = &in[i];
    uc_reg_write_batch(uc, ids, in_ptrs, int(std::size(ids)));
    dirty_upper_halves();
    trace(kTraceInt, "far call %04X:%04X (depth_ %d)\n", seg, off, depth_);
    bool ok = execute(linear(kBiosSeg, trap));
    ok = ok && !exit_pending_ && stop == Stop::none;
    if (ok && cfg.dirty_upper_halves) {
        char callee[48];
        std::snprintf(callee, sizeof callee, "the far call to %04X:%04X", seg, off);
        if (!check_upper_halves(callee)) {
            ok = false;
            cpu_error = fatal;
            run_reason_ = StopReason::cpu_error;
        }
    }
    int out_ids[] = {UC_X86_REG_AX, UC_X86_REG_BX, UC_X86_REG_CX, UC_X86_REG_DX, UC_X86_REG_SI,
                     UC_X86_REG_DI, UC_X86_REG_BP, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FLAGS};
    uint16_t* out[] = {&r.ax, &r.bx, &r.cx, &r.dx, &r.si, &r.di, &r.bp, &r.ds, &r.es, &r.flags};
    uint16_t values[std::size(out_ids)];
    regs(out_ids, values, int(std::size(out_ids)));
    for (size_t i = 0; i < std::size(out_ids); ++i) *out[i] = values[i];
    --depth_;
    uc_context_restore(uc, ctx);
    return ok;
}

uint32_t Cpu::on_in(uint32_t port, int size) {
    stats.port_reads[uint16_t(port)]++;
    irq_check = true;
    uint32_t value = size == 1 ? 0xFF : size == 2 ? 0xFFFF : 0xFFFFFFFF;
    for (auto* d : port_devices)
        if (d->handles(uint16_t(port))) {
            value = d->in(uint16_t(port), size);
            if (size == 4) value |= uint32_t(d->in(uint16_t(port + 2), 2)) << 16;
            break;
        }
    bool ata = (port >= 0x1F0 && port <= 0x1F7) || (port >= 0x170 && port <= 0x177) || port == 0x3F6 || port == 0x376;
    bool picp = port == 0x20 || port == 0x21 || port == 0xA0 || port == 0xA1;
    unsigned flag = kTracePort | (ata ? unsigned(kTraceAta) : 0u) | (picp ? unsigned(kTracePic) : 0u);
    if (cfg.trace & flag) fprintf(trace.out, "in%c %03Xh -> %0*X\n", size == 1 ? 'b' : 'w', port, size * 2, value);
    if (ata) take_device_stop();
    return value;
}

void Cpu::on_out(uint32_t port, int size, uint32_t value) {
    stats.port_writes[uint16_t(port)]++;
    irq_check = true;
    bool ata = (port >= 0x1F0 && port <= 0x1F7) || (port >= 0x170 && port <= 0x177) || port == 0x3F6 || port == 0x376;
    bool picp = port == 0x20 || port == 0x21 || port == 0xA0 || port == 0xA1;
    unsigned flag = kTracePort | (ata ? unsigned(kTraceAta) : 0u) | (picp ? unsigned(kTracePic) : 0u);
    if (cfg.trace & flag) fprintf(trace.out, "out%c %03Xh <- %0*X\n", size == 1 ? 'b' : 'w', port, size * 2, value);
    for (auto* d : port_devices)
        if (d->handles(uint16_t(port))) {
            d->out(uint16_t(port), uint16_t(value), size == 4 ? 2 : size);
            if (size == 4) d->out(uint16_t(port + 2), uint16_t(value >> 16), 2);
            device_deadline = 0;
            if (ata) take_device_stop();
            return;
        }
}

}  // namespace pcsim
