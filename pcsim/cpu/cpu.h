// cpu/ owns the Unicorn core: emulated memory, the vector table and its trap stubs,
// interrupt delivery, the virtual clock, port routing to the devices, nested far calls, counters.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/ata.h"
#include "devices/pic.h"
#include "devices/uart.h"
#include "pcsim/machine.h"

namespace pcsim {

// Fixed places of the core in emulated memory.
constexpr uint32_t kMemorySize = 0x110000;
constexpr uint16_t kBiosSeg = 0xF000;       // trap stubs: F000:v*4 = INT v; IRET
constexpr uint16_t kExitTrap = 0x0400;      // HLT reached when a program ends
constexpr uint16_t kReturnTrap = 0x0410;    // + depth: HLT ending a nested far call
constexpr int kMaxDepth = 16;

inline uint32_t linear(uint16_t seg, uint16_t off) { return (uint32_t(seg) << 4) + off; }

// The trace switches of the configuration and where the trace goes; every
// part writes its lines through one of these.
class Tracer {
public:
    explicit Tracer(const MachineConfig& cfg) : cfg_(cfg), out(cfg.trace_file ? cfg.trace_file : stderr) {}
    bool on(unsigned flag) const { return cfg_.trace & flag; }
    void operator()(unsigned flag, const char* fmt, ...) const __attribute__((format(printf, 3, 4)));

private:
    const MachineConfig& cfg_;

public:
    FILE* out;
};

class Cpu : public Clock {
public:
    // What the parts above the core serve: the INT of a trap stub (F000:v*4),
    // and any other INT that traps to the host (`serve_trap` says whether it
    // did; if not, the INT goes through the vector table).
    class Services {
    public:
        virtual ~Services() = default;
        virtual void serve_stub(uint8_t vector) = 0;
        virtual bool serve_trap(uint16_t cs, uint16_t ip, uint8_t vector) = 0;
    };

    Cpu(const MachineConfig& cfg, Tracer& trace);
    ~Cpu() override;
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;
    void set_services(Services* services) { services_ = services; }

    // Emulated memory (linear), to read, and the counters every part adds to.
    const std::vector<uint8_t>& memory() const { return mem; }
    Statistics& statistics() { return stats; }

    // The host's writes into emulated memory (the kernel's, the firmware's,
    // the CPU's own frames). Each drops the code the engine compiled from
    // the bytes it covers before anything runs again, so no old routine runs
    // while memory holds new bytes. At a linear address the bytes past the
    // end of memory are left out; at seg:off they wrap from offset FFFFh to
    // offset 0 of the segment, as the CPU's own stores do.
    void write(uint32_t address, const void* data, size_t n);
    void fill(uint32_t address, uint8_t value, size_t n);
    void write8(uint32_t address, uint8_t v) {
        if (address >= kMemorySize) return;
        mem[address] = v;
        written(address, address + 1);
    }
    void write16(uint32_t address, uint16_t v) {
        uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        write(address, b, 2);
    }
    void write32(uint32_t address, uint32_t v) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        write(address, b, 4);
    }
    void write(uint16_t seg, uint16_t off, const void* data, size_t n);
    void fill(uint16_t seg, uint16_t off, uint8_t value, size_t n);
    void write8(uint16_t seg, uint16_t off, uint8_t v) { write8(linear(seg, off), v); }
    void write16(uint16_t seg, uint16_t off, uint16_t v) {
        uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        write(seg, off, b, 2);
    }

    // Registers.
    uint16_t reg(int id);
    void set_reg(int id, uint16_t v);
    uint32_t reg32(int id);
    // Several 16-bit registers in one call to the engine (each call costs
    // about as much as a few emulated instructions).
    void regs(const int* ids, uint16_t* values, int count);
    void set_eflags(uint32_t flags);
    void set_flag_on_stack(uint16_t mask, bool on);  // the FLAGS an INT pushed
    void push16(uint16_t v);
    // The real-mode interrupt from the current CS with this return IP,
    // entering the handler `skip` bytes in; gives the new SP.
    uint16_t dispatch(uint8_t vector, uint16_t return_ip, uint16_t skip = 0);

    // Running. A run starts with a fresh instruction budget (a host far
    // call renews only the budget); `execute` runs
    // from CS:IP until linear address `until`, false with error() set when
    // the run fails. `far_call` calls emulated code with the given
    // registers; false when the callee did not return (program ended,
    // watchdog, CPU error).
    void begin_run(uint64_t max_instructions);
    void set_budget(uint64_t max_instructions) { budget_end = executed_ + max_instructions; }
    bool execute(uint32_t until);
    bool far_call(uint16_t seg, uint16_t off, Machine::Regs& regs, uint16_t ss, uint16_t sp);
    int depth() const { return depth_; }
    // A program ended (set by the kernel): the run leaves through the exit
    // trap, or a nested call stops.
    bool exit_pending() const { return exit_pending_; }
    void set_exit_pending(bool on) { exit_pending_ = on; }
    const std::string& error() const { return cpu_error; }
    // What ended the current run.
    StopReason run_reason() const { return run_reason_; }
    void set_run_reason(StopReason r) { run_reason_ = r; }
    uint64_t executed() const { return executed_; }

    // The clock: instructions run plus those skipped while idle.
    uint64_t clock_instructions() const { return executed_ + idle_skipped; }
    uint64_t instructions() const override { return clock_instructions(); }
    uint32_t ticks() const override;
    void idle(uint64_t instructions) { idle_skipped += instructions; }
    // The firmware's time of day: the count at 40:6Ch, brought up to the
    // clock; passing midnight wraps it and sets the midnight flag at 40:70h.
    void update_tick_count();
    // int 1Ah AH=01h: the count becomes `count` now, the flag is cleared.
    void set_tick_count(uint32_t count);

    // Ports and interrupt requests: the accesses are counted and traced as
    // the CPU's own.
    uint32_t on_in(uint32_t port, int size);
    void on_out(uint32_t port, int size, uint32_t value);
    void add_port_device(PortDevice* device) { port_devices.push_back(device); }
    PicPair& pic() { return pic_; }
    Uart16550& uart() { return uart_; }  // the first serial port, 3F8h, IRQ 4
    AtaChannel& channel(int index) { return *channels[index & 1]; }

    // Entered from the core's hooks.
    void on_code(uint64_t address, uint32_t size);
    void on_intr(uint32_t intno);
    void on_memory(uint64_t address, int size, bool write) { check_segment_limit(address, size, write); }
    // Entered from the engine's translator and its store slow path, while
    // this CPU runs (see cpu.cpp): a new translation `block` made by the
    // engine's CPU `engine_cpu` from linear `pc`; and whether a store of
    // `size` bytes at `address` may skip the engine's check for compiled
    // code (true when no compiled code holds those bytes).
    void on_translation(void* engine_cpu, const void* block, uint64_t pc, uint64_t cs_base, uint32_t flags);
    bool store_misses_code(const void* engine, uint64_t address, int size);
    // The usual case of it answered without a call: a store within one word
    // of the map, on a page that holds code (false: ask store_misses_code).
    bool store_misses_code_at_once(const void* engine, uint64_t address, int size) const {
        uint32_t a = uint32_t(address), bit = a & 63;
        return engine == uc && track_translations && size > 0 && size <= 8 && bit + uint32_t(size) <= 64 &&
               address + uint64_t(size) <= kMemorySize && code_pages[a >> 12] &&
               !(code_bits[a >> 6] & (((1ull << size) - 1) << bit));
    }

    // Strictness (guards.cpp). The machine stops at once, at every nesting
    // level, and the run ends as a CPU error naming CS:IP and `why`.
    void stop_machine(const std::string& why);
    // Ends the run at every nesting level for `why`, not as a CPU error
    // (the input ended while the guest waits for more).
    void end_run(StopReason why, const std::string& text);
    // By stack segment: the lowest SP that a service or a hardware interrupt
    // reached during this run, the firmware's use included.
    const std::map<uint16_t, uint16_t>& lowest_sp() const { return lowest_sp_; }
    // Code about to be entered from outside (a program started by a program)
    // finds the upper halves a real caller leaves undefined, when
    // cfg.dirty_upper_halves.
    void dirty_upper_halves();

    // What the start-up check of the engine found (see check_engine).
    const EngineCheck& engine_check() const { return engine_check_; }

private:
    bool leads_to_own_stub(uint8_t v) const;
    void check_engine();
    bool run_check(uint16_t ip);
    void forget_exception();
    void deliver_irq();
    void far_return(uint32_t at);
    void update_devices();
    void take_device_stop();

    // guards.cpp
    std::string where();  // CS:IP of the instruction running
    using UpperHalves = std::array<uint16_t, 8>;  // EAX EBX ECX EDX ESI EDI EBP ESP
    UpperHalves read_upper_halves();
    void write_upper_halves(const UpperHalves& halves);
    // Gives the upper halves the values entered code finds, when
    // cfg.dirty_upper_halves; check_upper_halves checks that they came back
    // unchanged.
    bool check_upper_halves(const std::string& callee);
    void enter_interrupt_handler(uint8_t vector);
    void check_interrupt_return(uint64_t address);
    void check_segment_limit(uint64_t address, int size, bool write);
    // Who uses the caller's stack, for the message when it overflows: a
    // format with the vector and a CS:IP.
    struct StackUser {
        const char* format;
        uint8_t vector;
        uint16_t cs, ip;
    };
    // A service or an interrupt takes cfg.firmware_stack bytes below the
    // caller's SP (the INT frame included), written with a pattern.
    void use_caller_stack(uint16_t ss, uint16_t caller_sp, const StackUser& who);
    void begin_guards();
    void mark_code(uint32_t begin, uint32_t end);
    void mark_unexecuted(uint64_t address);
    bool may_hold_code(uint32_t begin, uint32_t end) const;
    // Bytes [begin, end) were written by the host: the engine's code over
    // them goes (where the code map says it may have any, or everywhere the
    // host writes when the map cannot be trusted).
    void written(uint32_t begin, uint32_t end) {
        if (drop_on_every_write || code_pages[begin >> 12] || code_pages[(end - 1) >> 12] || end - begin > 0x1000)
            drop_code(begin, end);
    }
    void drop_code(uint32_t begin, uint32_t end);
    // Gives every page whose stores the engine let through unchecked back
    // to its check, and stops handing out more.
    void stop_tracking_translations();
    bool store_on_page_without_code(uint32_t address);

    const MachineConfig& cfg;
    Tracer& trace;
    Services* services_ = nullptr;
    std::vector<uint8_t> mem;
    // One bit per byte of memory: whether compiled code may hold it. Set for
    // the guest bytes of every translation the engine makes, as it makes it
    // (on_translation); where translations are not seen, for every
    // instruction that runs (every translation starts at one) and from an
    // instruction where a run stopped to the end of the next page (a
    // translation may go on past it, unexecuted). Cleared where the engine
    // has dropped all code.
    std::vector<uint64_t> code_bits;
    // By 4 KiB page: whether any bit of code_bits is set there; and whether
    // the engine takes the page's stores on its fast path, unchecked (only
    // while the page holds no code: a translation there takes it back).
    std::vector<uint8_t> code_pages, unchecked_pages;
    // Whether translations are seen as the engine makes them (an engine
    // whose layout is known), and the engine's CPU they came from.
    bool track_translations = false;
    // The code map is not trusted (the engine's translations are not seen
    // as it makes them): every host write drops the engine's code over its
    // bytes, whatever the map says.
    bool drop_on_every_write = true;
    EngineCheck engine_check_;
    uint64_t translations_seen = 0;
    bool checking = false;      // the start-up check runs
    int check_vector = -1;      // the vector the check's exception reached
    int32_t check_in_flight = 0;  // the engine's exception in flight, seen then
    // The engine keeps the exception it is delivering, to make a second
    // one a double fault; its own delivery forgets it, pcsim's must too.
    // Where that field lies in a saved context (0: not known, not forgotten).
    uc_context* exception_context = nullptr;
    size_t exception_field = 0;
    bool read_exception_field(int32_t& value);
    void* engine_cpu = nullptr;
    uc_engine* uc = nullptr;
    std::vector<uc_hook> hooks;
    Statistics stats;

    uint64_t executed_ = 0;       // instructions executed since power-on
    // Time of day = day_base + ticks() (wrapping each day); the days already
    // flagged by update_tick_count.
    int64_t day_base = 0;
    uint64_t days_flagged = 0;
    uint64_t idle_skipped = 0;    // instructions the clock jumped while halted
    uint64_t budget_end = 0;      // watchdog for the current run
    uint64_t if_seen_at = ~0ull;  // instruction count at which IF=1 was last seen
    enum class Stop { none, irq, hlt, watchdog, exit, far_return } stop = Stop::none;
    Stop stop_for(uint32_t address);  // an instruction whose first byte on_code looks at
    uint64_t stop_addr = 0;
    uint32_t stop_length = 1;  // of the HLT a stop was for, prefixes included
    int depth_ = 0;               // nested far calls from host code
    std::array<uc_context*, kMaxDepth> contexts{};  // by depth: the registers a far call gives back
    bool exit_pending_ = false;   // a program ended while host code was nested
    std::string cpu_error;
    StopReason run_reason_ = StopReason::exited;
    uint64_t current_instruction = 0;  // linear address of the instruction running

    std::string fatal;  // set: every level stops (stop_machine)
    StopReason fatal_reason = StopReason::cpu_error;
    // Hardware interrupts that found dirty upper halves, innermost last:
    // where each returns to and what the interrupted code had there.
    struct InterruptReturn {
        uint32_t address = 0;
        uint16_t ss = 0, sp = 0;
        uint8_t vector = 0;
        UpperHalves halves{};
    };
    std::vector<InterruptReturn> interrupt_returns;
    std::map<uint16_t, uint16_t> lowest_sp_;

    std::vector<PortDevice*> port_devices;
    PicPair pic_;
    Uart16550 uart_{0x3F8, 4, pic_};
    std::unique_ptr<AtaChannel> channels[2];
    uint64_t device_deadline = 0;  // clock value at which the channels want an update
    // Set whenever an interrupt request may have changed (port access,
    // device update, run start); cleared once the pair has nothing pending.
    bool irq_check = true;
};

}  // namespace pcsim
