// The emulated PC as tests and the front end see it: configuration, the
// machine, and what one program run gives back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pcsim/io.h"

namespace pcsim {

// Trace switches, one per subsystem; combine with |.
enum TraceFlags : unsigned {
    kTraceCpu = 1,    // every instruction: CS:IP and the registers
    kTraceInt = 2,    // every interrupt dispatched through the vector table
    kTraceDos = 4,    // every kernel call with its registers and result
    kTracePort = 8,   // every port access
    kTraceAta = 16,   // port accesses to the ATA channels
    kTracePic = 32,   // 8259 accesses and hardware interrupt delivery
};
// Parses "cpu,int,dos,port,ata,pic" (or "all"); throws std::invalid_argument.
unsigned parse_trace_list(const std::string& list);

// Answers of the kernel's critical-error routine (the values it returns in AL).
enum class CriticalAnswer : uint8_t { ignore = 0, retry = 1, abort = 2, fail = 3 };

// One key of console input: the character and the keyboard scan code.
// An extended key (cursor, function keys) has ascii 0 and its scan code.
// Thrown by Machine::int21 and Machine::far_call when the request was
// given up: Abort answered to a critical error while a filesystem driver
// served it for the root process (the prompt). Nothing ended.
struct RequestAborted : std::runtime_error {
    RequestAborted() : std::runtime_error("request aborted at a critical error") {}
};

struct Key {
    uint8_t ascii = 0;
    uint8_t scan = 0;
};
// Turns a script into keys. Plain bytes stand for themselves; escapes:
// \r \n \t \e \\ \xHH (a byte), \kHH (an extended key with scan code HH),
// \c (Ctrl-C, the byte 03h). Throws std::invalid_argument on a bad escape.
std::vector<Key> parse_key_script(const std::string& script);
std::vector<Key> keys_from_bytes(const std::string& bytes);

// What one ATA unit holds.
struct AtaUnitConfig {
    enum Kind { absent, cdrom, cdrom_empty, disk } kind = absent;
    AtaUnitConfig() = default;
    AtaUnitConfig(Kind k, std::string image_path, std::string items = {})
        : kind(k), image(std::move(image_path)), settings(std::move(items)) {}
    std::string image;  // ISO for cdrom, disk image for disk
    // Behaviours, timings and faults as device items, the text of
    // --cdrom/--hdd after the image and of --fault ("behaviour=other,
    // busy-ticks=125", "error-after:2,sense=3"; devices/ata_options.h).
    // Also for an absent place: a channel's behaviour.
    std::string settings;
};

// Device items as the front end takes them: "1:0=rest" split into channel,
// unit and the rest; whether a list of items is well formed (the message
// naming the wrong item, or empty); what every item does, with examples.
std::string split_ata_place(const std::string& text, int& channel, int& unit, std::string& rest);
std::string check_ata_items(const std::string& items);
std::string ata_items_help();

// Bytes of stack the firmware, the kernel and a hardware interrupt use below
// the caller's SP on a typical PC: 160 for a firmware service (the INT frame,
// every register and segment register saved, the disk handler's locals
// and calls) plus 96 for one hardware interrupt nested in it (its frame,
// the registers its handler saves, a chained timer hook).
constexpr uint16_t kTypicalFirmwareStack = 256;

// BIOS ticks in a day: the firmware's count at 40:6Ch wraps here, at midnight.
constexpr uint32_t kTicksPerDay = 0x1800B0;

struct MachineConfig {
    // Watchdog: a run stops after this many emulated instructions.
    uint64_t max_instructions = 2'000'000'000ull;
    // Virtual clock: one BIOS tick (18.2 Hz) per this many instructions.
    uint32_t instructions_per_tick = 65536;
    // Environment strings every program gets.
    std::vector<std::string> environment = {"PATH=C:\\", "COMSPEC=C:\\COMMAND.COM"};
    // The critical-error routine's answer, unless a handler is installed.
    CriticalAnswer critical_error_answer = CriticalAnswer::fail;
    // Console: when host_console is set, input comes from the host's stdin
    // (raw terminal when it is a terminal) and output goes to stdout as it
    // is produced; otherwise input is the scripted keys and output is only
    // captured.
    bool host_console = false;
    // Output also goes to the host's stdout as it is produced.
    bool host_output = false;
    // As "PROG < IN > OUT" at a DOS prompt: standard input (handle 0) reads
    // the scripted bytes as a file (no echo, end of file when they run
    // out), standard output (handle 1) is a file whose bytes are captured
    // with the console's. IOCTL reports a disk file for them, so a C
    // library buffers them as it would a redirected stream.
    bool redirect_stdin = false;
    bool redirect_stdout = false;
    // int 15h AX=9000h (device busy) reports a time-out (CF set).
    bool busy_timeout = false;
    // Trace switches (TraceFlags) and where the trace goes (stderr if null).
    unsigned trace = 0;
    std::FILE* trace_file = nullptr;
    // ATA channels [channel][unit]: 0 = primary (1F0h, IRQ 14), 1 = secondary.
    AtaUnitConfig ata[2][2];
    // The date the machine starts on, and its time of day at start in BIOS
    // ticks since midnight (the firmware's count at 40:6Ch, 1800B0h a day).
    // The clock passes midnight as a PC's does: the count wraps to 0 and the
    // firmware's midnight flag is set for whoever reads the time next.
    int year = 2024, month = 1, day = 1;
    uint32_t start_tick = 0;
    // On drives served by a filesystem driver, the kernel keeps each
    // directory's names by ordinal once it has listed them (until it changes
    // that directory itself), so a lookup need not read them all again.
    bool driver_name_cache = true;
    // Every entry into emulated code from outside (program start, hardware
    // interrupt delivery, every far call of the kernel and the host: driver
    // entries, the kernel's int 13h and int 21h, Machine::far_call) finds
    // non-zero upper halves in EAX, EBX, ECX, EDX, ESI, EDI, EBP and ESP,
    // which no interface here defines. A far call and an interrupt handler
    // must give them back unchanged, or the run stops as a CPU error.
    bool dirty_upper_halves = false;
    // An access that lies outside the 64 KiB window of every segment
    // register (an offset past FFFFh, as a 386 would fault on) stops the run
    // as a CPU error naming CS:IP and the address. Costs speed.
    bool strict_segments = false;
    // Bytes the firmware's and the kernel's services and every hardware
    // interrupt delivery use below the caller's SP (the INT frame included),
    // written with the bytes F5h 5Fh. A use that would pass offset 0 of the
    // stack segment stops the run as a CPU error; RunResult::lowest_sp
    // reports how low they reached. The default, kTypicalFirmwareStack,
    // models a typical PC; 0 leaves only the INT frame.
    uint16_t firmware_stack = kTypicalFirmwareStack;
    // A bare PC: firmware and devices only, no kernel model. Machine::boot
    // starts it from the first hard disk (ata[0][0], BIOS drive 80h); the
    // booted system serves int 21h itself. The first serial port (3F8h) is
    // then the console once the booted system opens it.
    bool bare = false;
};

// A bare PC whose console input has ended ends when the guest keeps looking
// for more: this many looks in a row (a read of the serial port's line
// status or receiver, or int 16h AH=01h, finding nothing), each within
// kIdlePollGap instructions of the one before, with no output between.
constexpr uint32_t kIdlePollsAfterInput = 10000;
constexpr uint32_t kIdlePollGap = 2000;

// How a run ended.
enum class StopReason {
    exited,            // AH=4Ch, AH=00h, int 20h, or ended by the kernel (Ctrl-C)
    resident,          // AH=31h
    input_exhausted,   // scripted input ran out in a console read that must wait
    instruction_limit, // watchdog
    cpu_error,         // the CPU model failed (invalid opcode, unmapped fetch...)
    halted,            // HLT with interrupts disabled: nothing could wake it
    load_error,        // the program could not be loaded
};

struct RunResult {
    StopReason reason = StopReason::exited;
    int exit_status = -1;        // AL of the termination (the low byte); -1 if none
    int termination_type = 0;    // AH of AH=4Dh: 0 normal, 1 Ctrl-C, 2 critical error, 3 resident
    std::string error;           // for load_error, cpu_error, ...
    std::string console_output;  // bytes written to the console during this run
    uint64_t instructions = 0;   // emulated instructions during this run
    std::map<uint8_t, uint64_t> kernel_calls;  // int 21h calls by AH during this run
    uint16_t psp = 0;            // segment of the program's prefix
    // By stack segment: the lowest SP that a service call or a hardware
    // interrupt reached during this run, the firmware's use included.
    std::map<uint16_t, uint16_t> lowest_sp;
    bool ok() const { return reason == StopReason::exited || reason == StopReason::resident; }
    // Instructions from the start of the run to the first line end written
    // to the console (0: none), for the time a boot takes to say something.
    uint64_t first_line_at = 0;
};

// One call of the critical-error routine as the kernel saw it.
struct CriticalErrorCall {
    uint16_t ax = 0;
    uint16_t di = 0;
    CriticalAnswer answer = CriticalAnswer::fail;
};

// A filesystem driver registered through AH=6Ah CX=1.
struct RegisteredFilesystem {
    std::string name;
    uint16_t record_segment = 0, record_offset = 0;  // DX:BX of the registration
    uint16_t psp = 0;                                // prefix of the program that registered
    uint16_t entry_segment[23] = {}, entry_offset[23] = {};
};

// A mounted drive backed by a disk image or a registered filesystem.
struct MountInfo {
    int drive = -1;          // 0 = A
    int disk = -1;           // disk number from the mount request
    std::string filesystem;  // empty for a raw mount
    uint8_t request[16] = {};
};

// The 8 bytes of an AH=6Ah CX=7 geometry report.
struct GeometryReport {
    uint8_t drive = 0;
    uint16_t bytes_per_sector = 0;
    uint32_t total_blocks = 0;
};

// A disk fault for tests: reads/writes of a raw volume touching bytes
// [first, last] of the disk fail `times` times (negative: always) with the
// given kernel error code, and int 13h AH=01h then reports `bios_status`.
struct DiskFault {
    int disk = 0;
    uint64_t first = 0, last = UINT64_MAX;
    bool reads = true, writes = true;
    uint8_t bios_status = 0x04;
    uint16_t dos_error = 0x1F;
    int times = -1;
};

struct Statistics {
    uint64_t instructions = 0;
    std::map<uint8_t, uint64_t> kernel_calls;      // int 21h by AH
    std::map<uint8_t, uint64_t> driver_calls;      // filesystem driver entries called, by slot
    std::map<uint8_t, uint64_t> interrupts;        // every vector dispatched or served
    std::map<uint16_t, uint64_t> port_reads, port_writes;
    uint64_t irqs_delivered = 0;
};

// What the start-up check of the CPU engine found (each machine checks it
// before anything runs): how long the check took, whether the fast path's
// record of translated code was confirmed (if not, every host write into
// memory drops the engine's code over it, which is slower), and whether
// repeated exceptions reach their vectors (if not, a second exception ends
// the program as a CPU error). A finding is told once on standard error.
struct EngineCheck {
    uint64_t nanoseconds = 0;
    bool code_map = false;
    bool exceptions = false;
};

class PicPair;
class AtaChannel;

class Machine : public Clock {
public:
    explicit Machine(MachineConfig config = {});
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // --- drives -----------------------------------------------------------
    // Mounts a host folder as drive letter ('C'). Throws if it is no folder.
    void mount_folder(char letter, const std::string& dir);
    // Marks NAME (a path on that drive, "C:\\X.TXT") read-only for the kernel.
    void set_read_only(const std::string& dos_path);
    // Total bytes the files of the drive may take; writes beyond get short.
    void set_drive_limit(char letter, uint64_t bytes);
    void set_current_drive(char letter);
    // Disk image number n, for raw mounts (AH=6Ah CX=4) and "DRV:" volumes.
    // Throws if the image cannot be opened. "bios:80h" (or any BIOS drive
    // number, "bios:E0h" for a CD-ROM through a disk-service extension)
    // backs the disk by that drive instead: the kernel then does every
    // transfer of the volume with int 13h calls inside the machine.
    void add_disk(int number, const std::string& image);
    void add_disk_fault(const DiskFault& fault);

    // --- console ----------------------------------------------------------
    void set_input(const std::string& bytes);           // appends keys
    void add_keys(const std::vector<Key>& keys);        // appends keys
    const std::string& console_output() const;          // everything so far
    void clear_console_output();
    // Keeps a host terminal in raw mode between runs too, for a prompt that
    // reads its keys through int 21h; off gives the terminal back.
    void hold_raw_terminal(bool on);

    // Everything written through the firmware's teletype (int 10h AH=0Eh),
    // whether or not the console's output holds it too.
    const std::string& screen_output() const;

    // --- booting a bare PC (MachineConfig::bare) ---------------------------
    // The firmware reads sector 0 of drive 80h to 0:7C00h and jumps there
    // with DL = 80h; the run goes on until the machine halts with interrupts
    // disabled, the instruction limit, a CPU error, or the console input
    // ended while the guest waits for more (kIdlePollsAfterInput). A disk
    // without a boot sector gives load_error. Throws std::logic_error on a
    // machine with the kernel model.
    RunResult boot();

    // --- running programs -------------------------------------------------
    // Loads and runs a .COM (a DOS path such as "C:\\PROG.COM", or a host
    // path, which is then named C:\NAME.COM to the program) with the command
    // tail built from args. Programs that stay resident keep their memory.
    RunResult run(const std::string& program, const std::string& args = "");
    // The previous program's exit status as AH=4Dh would report it.
    uint16_t last_exit_code() const;
    // The environment strings the next programs get (NAME=VALUE).
    const std::vector<std::string>& environment() const;
    void set_environment(std::vector<std::string> strings);

    // --- firmware and kernel knobs ----------------------------------------
    void set_disk_status(uint8_t status);   // int 13h AH=01h answer
    uint8_t disk_status() const;
    void set_critical_error_answer(CriticalAnswer answer);
    // Called for each critical error instead of the fixed answer when set.
    void set_critical_error_handler(std::function<CriticalAnswer(uint16_t ax, uint16_t di)> h);
    void set_busy_timeout(bool on);
    // Trace switches (TraceFlags) from now on, and where the trace goes
    // (stderr if null).
    void set_trace(unsigned flags, std::FILE* out = nullptr);

    // --- what the kernel saw ----------------------------------------------
    const std::vector<RegisteredFilesystem>& registered_filesystems() const;
    std::vector<MountInfo> mounts() const;
    const std::vector<GeometryReport>& geometry_reports() const;
    const std::vector<CriticalErrorCall>& critical_error_calls() const;
    // Segment:offset of the critical-error routine and of the kernel cell of a drive.
    uint32_t critical_error_routine() const;
    uint32_t kernel_cell(int drive) const;
    // Memory blocks: (segment of the block, paragraphs, owner) in chain order.
    struct Block { uint16_t segment, paragraphs, owner; };
    std::vector<Block> memory_blocks() const;
    uint16_t vector_segment(uint8_t v) const;
    uint16_t vector_offset(uint8_t v) const;

    // --- emulated memory and CPU for tests --------------------------------
    EngineCheck engine_check() const;
    const uint8_t* memory() const;            // 1 MiB + 64 KiB, linear, to read
    uint8_t read8(uint16_t seg, uint16_t off) const;
    uint16_t read16(uint16_t seg, uint16_t off) const;
    // Writes at linear seg*16+off; what the CPU compiled from those bytes goes.
    void write_bytes(uint16_t seg, uint16_t off, const void* data, size_t n);
    // Far-calls seg:off with the given registers (DS/ES/SS default to the
    // kernel data segment) until it returns with RETF; returns the registers.
    // An entry of a registered filesystem driver runs with the driver's
    // prefix current, as when the kernel calls it.
    struct Regs {
        uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0;
        uint16_t ds = 0, es = 0, flags = 0x0202;
    };
    Regs far_call(uint16_t seg, uint16_t off, const Regs& in);
    // Calls int 21h from the host (as the current process; the root process
    // when no program runs) and returns the registers, CF in flags bit 0.
    // Throws RequestAborted when the request was aborted at a critical error.
    Regs int21(const Regs& in);
    // Loads raw code at seg:off (code cache invalidated) for low-level tests.
    void load_code(uint16_t seg, uint16_t off, const std::vector<uint8_t>& code);
    // Runs raw code at seg:off with SS:SP given until it reaches the exit
    // trap (a program ends through int 20h/21h) or a stop.
    RunResult run_code(uint16_t seg, uint16_t off, uint16_t ss, uint16_t sp);

    // --- devices ----------------------------------------------------------
    void add_port_device(PortDevice* device);     // not owned
    PicPair& pic();
    // The two ATA channels (0 primary, 1 secondary): their devices carry the
    // fault-injection knobs (device(unit)->faults) and the media controls.
    AtaChannel& ata_channel(int index);
    // Clock
    uint64_t instructions() const override;
    uint32_t ticks() const override;

    const Statistics& statistics() const;
    const MachineConfig& config() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

const char* stop_reason_name(StopReason r);

}  // namespace pcsim
