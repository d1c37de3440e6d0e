// Inside of the emulated PC: shared by the CPU core, the firmware, the
// kernel model, the file layer and the console.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/ata.h"
#include "devices/pic.h"
#include "kernel/files.h"
#include "pcsim/machine.h"

namespace pcsim {

// Fixed places in emulated memory.
constexpr uint32_t kMemorySize = 0x110000;
constexpr uint16_t kBiosSeg = 0xF000;       // trap stubs: F000:v*4 = INT v; IRET
constexpr uint16_t kExitTrap = 0x0400;      // HLT reached when a program ends
constexpr uint16_t kReturnTrap = 0x0410;    // + depth: HLT ending a nested far call
constexpr int kMaxDepth = 16;
constexpr uint16_t kKernelSeg = 0x0060;     // kernel data segment (DS = SS for driver calls)
constexpr uint16_t kCritOff = 0x0000;       // critical-error routine: INT FEh; RETF
constexpr uint8_t kCritVector = 0xFE;
constexpr uint16_t kDiskCallOff = 0x0004;   // the kernel's disk call: STI; INT 13h; RETF
constexpr uint16_t kCellsOff = 0x0010;      // 26 kernel cells of 4 bytes
constexpr uint16_t kScratchOff = 0x0100;    // records the kernel hands to drivers
constexpr uint16_t kKernelStackTop = 0x1000;
constexpr int kDriverRecords = 24;          // open-file records at 0300h..08FFh for driver drives
constexpr uint16_t kFirstMcb = 0x0170;
constexpr uint16_t kMemoryTop = 0xA000;     // 640 KiB

inline uint32_t linear(uint16_t seg, uint16_t off) { return (uint32_t(seg) << 4) + off; }

struct SftEntry {
    std::shared_ptr<OpenFile> file;
    int refs = 0;
};

struct Drive {
    std::unique_ptr<Filesystem> fs;          // null: letter unused
    std::vector<std::string> cwd;            // components below the root
    int disk = -1;                           // raw volume: disk image number
    std::string driver_name;                 // registered filesystem mounted here
    uint8_t request[16] = {};
};

struct Machine::Impl {
    Impl(Machine& owner, MachineConfig config);
    ~Impl();

    Machine& self;
    MachineConfig cfg;
    std::vector<uint8_t> mem;
    uc_engine* uc = nullptr;
    std::vector<uc_hook> hooks;
    Statistics stats;
    FILE* trace_out = stderr;

    // --- CPU core (machine.cpp) ---
    uint64_t executed = 0;        // instructions executed since power-on
    uint64_t idle_skipped = 0;    // instructions the clock jumped while halted
    uint64_t budget_end = 0;      // watchdog for the current run
    uint64_t if_seen_at = ~0ull;  // instruction count at which IF=1 was last seen
    enum class Stop { none, irq, hlt, watchdog, exit } stop = Stop::none;
    uint64_t stop_addr = 0;
    int depth = 0;                // nested far calls from host code
    bool exit_pending = false;    // a program ended while host code was nested
    std::string cpu_error;

    uint16_t reg(int id);
    void set_reg(int id, uint16_t v);
    uint32_t reg32(int id);
    void set_flag_on_stack(uint16_t mask, bool on);  // the FLAGS an INT pushed
    void push16(uint16_t v);
    void dispatch(uint8_t vector, uint16_t return_ip);
    void deliver_irq();
    // Runs from CS:IP (current registers) until linear address `until`.
    // Returns false with cpu_error set when the run fails.
    bool execute(uint32_t until);
    void on_code(uint64_t address);
    void on_intr(uint32_t intno);
    uint32_t on_in(uint32_t port, int size);
    void on_out(uint32_t port, int size, uint32_t value);
    void trace(unsigned flag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    void invalidate(uint32_t begin, uint32_t end);
    void update_tick_count();
    uint32_t ticks() const;
    uint64_t clock_instructions() const { return executed + idle_skipped; }

    std::vector<PortDevice*> port_devices;
    PicPair pic;
    std::unique_ptr<AtaChannel> channels[2];
    uint64_t device_deadline = 0;
    // Set whenever an interrupt request may have changed (port access,
    // device update, run start); cleared once the pair has nothing pending.
    bool irq_check = true;  // clock value at which the channels want an update
    void update_devices();

    // Far call into emulated code with the given registers; false when the
    // callee did not return (program ended, watchdog, CPU error).
    bool far_call(uint16_t seg, uint16_t off, Machine::Regs& regs, uint16_t ss, uint16_t sp);

    // --- firmware (bios.cpp, disk_bios.cpp) ---
    uint8_t disk_status = 0;  // status of the last disk operation (int 13h AH=01h)
    void bios_service(uint8_t vector);
    void int13();
    // The ATA hard disks in drive-number order (80h, 81h, ...).
    struct HardDiskUnit { int channel, unit; };
    std::vector<HardDiskUnit> hard_disks;
    void find_hard_disks();
    void int13_hard_disk();
    // The kernel's own int 13h calls (bios_volume.cpp): the routine at
    // kKernelSeg:kDiskCallOff, far-called with these registers; gives the
    // status (0 when CF came back clear).
    void install_kernel_disk_routine();
    uint8_t kernel_disk_call(Machine::Regs& regs);
    void int15();
    void int16();
    void int1a();

    // --- console (console.cpp) ---
    std::deque<Key> keys;
    std::optional<uint8_t> pending_scan;  // second half of an extended key
    std::string output;                   // everything written to the console
    bool host_eof = false;
    bool raw_terminal = false;
    bool raw_held = false;                // the terminal stays raw between runs
    uint8_t last_host_byte = 0;
    // Next key, or nullopt when input is exhausted (scripted or host EOF).
    std::optional<Key> next_key(bool wait = true);
    bool key_ready();
    void console_write(uint8_t c);
    void console_write(const std::string& s) { for (char c : s) console_write(uint8_t(c)); }
    std::string console_line;             // cooked line pending for handle reads
    void enter_raw_terminal();
    void leave_raw_terminal();

    // --- kernel (kernel.cpp, memory.cpp, loader.cpp) ---
    std::array<Drive, 26> drives;
    int current_drive = 2;
    std::vector<SftEntry> sft;
    uint16_t current_psp = 0;
    uint16_t root_psp = 0;
    uint16_t dta_seg = 0, dta_off = 0x80;
    uint8_t alloc_strategy = 0;
    uint16_t last_exit = 0;       // AH=4Dh
    bool break_flag = false;
    std::vector<std::string> readonly_paths;  // "C:\\NAME.EXT"
    std::map<int, std::string> disk_images;
    std::vector<DiskFault> faults;
    std::vector<RegisteredFilesystem> registered;
    uint32_t driver_records = 0;  // open-file records in use, one bit each
    std::vector<GeometryReport> geometry;
    std::vector<CriticalErrorCall> crit_calls;
    std::function<CriticalAnswer(uint16_t, uint16_t)> crit_handler;
    // What ended the current run.
    StopReason run_reason = StopReason::exited;
    bool program_running = false;

    void kernel_init();
    void int21();
    void int21_body(uint8_t ah);
    void critical_error_service();
    void terminate(uint8_t code, uint8_t type, uint16_t keep_paragraphs = 0);
    void ctrl_c_abort();          // Ctrl-C during console input: int 23h
    bool console_char_in(uint8_t& c, bool echo, bool check_break);
    void console_handle_read(uint16_t seg, uint16_t off, uint16_t count, uint16_t& got);
    void buffered_input(uint16_t seg, uint16_t off);
    void driver_call(uint16_t cx);

    // memory blocks
    struct Mcb { uint16_t seg; uint8_t type; uint16_t owner; uint16_t size; };
    Mcb read_mcb(uint16_t seg) const;
    void write_mcb(const Mcb& m);
    void mcb_init();
    uint16_t mem_alloc(uint16_t paragraphs, uint16_t owner, uint16_t& largest, int& err);
    int mem_free(uint16_t block);
    int mem_resize(uint16_t block, uint16_t paragraphs, uint16_t& largest);
    void free_owned_by(uint16_t psp);
    std::vector<Mcb> mcb_chain(int& err) const;

    // files
    int resolve(const std::string& name, int& drive, std::vector<std::string>& comps) const;
    int open_path(const std::string& name, uint8_t mode, std::shared_ptr<OpenFile>& out);
    int create_path(const std::string& name, uint16_t attr, bool exclusive, std::shared_ptr<OpenFile>& out);
    std::shared_ptr<OpenFile> device_named(const std::string& base);
    int alloc_handle(std::shared_ptr<OpenFile> f, uint16_t& handle);
    std::shared_ptr<OpenFile> handle_file(uint16_t handle, int* sft_index = nullptr);
    int close_handle(uint16_t psp, uint16_t handle);
    bool is_read_only(int drive, const std::vector<std::string>& comps) const;
    std::string read_asciiz(uint16_t seg, uint16_t off, size_t max = 128) const;
    int open_raw_volume(char letter, std::shared_ptr<OpenFile>& out);
    // find first/next (find.cpp): each search keeps what it found; the
    // transfer area names the search by its slot and serial number.
    struct Search {
        uint32_t serial = 0;
        std::vector<DirEntry> entries;
    };
    std::array<Search, 16> searches;
    uint32_t search_serial = 0;
    void find_first(uint16_t attributes, const std::string& pattern);
    void find_next();
    int first_free_letter() const;

    // program loading
    std::string load_error;
    bool load_com(const std::vector<uint8_t>& image, const std::string& dos_name, const std::string& args);
    bool read_program(const std::string& program, std::string& canonical, std::vector<uint8_t>& image);
    RunResult run_program(const std::string& program, const std::string& args);
    RunResult run_loop(uint16_t cs, uint16_t ip);
    std::string host_path_of(const std::string& dos_name, std::string& canonical);
};

// Disk backings "bios:80h", "bios:E0h" (bios_volume.cpp): the BIOS drive
// whose raw volume the kernel reads and writes through int 13h.
bool bios_backing(const std::string& backing, uint8_t& drive);
std::shared_ptr<OpenFile> make_bios_volume(Machine::Impl& m, int disk, uint8_t drive);

// A drive whose files a registered filesystem driver serves.
std::unique_ptr<Filesystem> make_driver_fs(Machine::Impl& k, int drive, const RegisteredFilesystem& fs);

}  // namespace pcsim
