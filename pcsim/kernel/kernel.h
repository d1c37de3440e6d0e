// kernel/ owns the DOS side: int 21h, memory blocks, the file table and drives (host folders, raw and
// BIOS-backed volumes, driver drives), searches, program loading and the console's DOS side.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "firmware/console.h"
#include "firmware/firmware.h"
#include "kernel/files.h"

namespace pcsim {

// Fixed places of the kernel in emulated memory.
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

struct SftEntry {
    std::shared_ptr<OpenFile> file;
    int refs = 0;             // handles in all the programs' tables that name it
    bool no_inherit = false;  // opened with 80h in the access mode: not copied to children
    bool raw = false;         // a device set raw by IOCTL 4401h: reads take keys as typed
};

// A program started by another one (int 21h AH=4Bh): what the parent gets
// back when the child ends.
struct ExecFrame {
    uint16_t parent, child;
    uint16_t dta_seg, dta_off;
};

struct Drive {
    std::unique_ptr<Filesystem> fs;          // null: letter unused
    std::vector<std::string> cwd;            // components below the root
    int disk = -1;                           // raw volume: disk image number
    std::string driver_name;                 // registered filesystem mounted here
    uint8_t request[16] = {};
};

class BiosVolume;
class DriverVolume;
class DriverFile;
class DriverFs;

class Kernel {
public:
    Kernel(Cpu& cpu, Firmware& firmware, Console& console, const MachineConfig& cfg, Tracer& trace);
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    // The vectors the kernel serves from their trap stubs (20h, 21h, the
    // divide error and the default Ctrl-C handler); false for the others.
    bool serve_vector(uint8_t vector);
    // The critical-error routine's trap (kKernelSeg:kCritOff).
    bool serve_trap(uint16_t cs, uint16_t ip, uint8_t vector);

    // What the machine's owner sets up and asks (see pcsim/machine.h).
    void mount_folder(char letter, const std::string& dir);
    void set_read_only(const std::string& dos_path);
    void set_drive_limit(char letter, uint64_t bytes);
    void set_current_drive(char letter) { current_drive = toupper(uint8_t(letter)) - 'A'; }
    void add_disk(int number, const std::string& image);
    void add_disk_fault(const DiskFault& fault) { faults.push_back(fault); }
    void set_critical_error_handler(std::function<CriticalAnswer(uint16_t, uint16_t)> h) { crit_handler = std::move(h); }
    uint16_t last_exit_code() const { return last_exit; }
    const std::vector<RegisteredFilesystem>& registered_filesystems() const { return registered; }
    std::vector<MountInfo> mounts() const;
    const std::vector<GeometryReport>& geometry_reports() const { return geometry; }
    const std::vector<CriticalErrorCall>& critical_error_calls() const { return crit_calls; }
    std::vector<Machine::Block> memory_blocks() const;

    // The date and time of day as the kernel tells them: the time from the
    // firmware's tick count, the date moved on by a day for each midnight
    // flag the kernel takes from the firmware.
    struct DateTime { int year, month, day, hour, minute, second, hundredths; };
    DateTime now();

    RunResult run_program(const std::string& program, const std::string& args);
    // Raw code at seg:off with SS:SP given, until the exit trap or a stop.
    RunResult run_code(uint16_t seg, uint16_t off, uint16_t ss, uint16_t sp);
    // A far call from the host, as the current process (or a registered
    // driver's, for its entries); throws when the callee does not return.
    Machine::Regs host_far_call(uint16_t seg, uint16_t off, const Machine::Regs& in);

    // memory blocks
    struct Mcb { uint16_t seg; uint8_t type; uint16_t owner; uint16_t size; };

private:
    friend class BiosVolume;
    friend class DriverVolume;
    friend class DriverFile;
    friend class DriverFs;

    void kernel_init();
    void int21();
    void int21_body(uint8_t ah, const uint16_t* regs = nullptr);
    void critical_error_service();
    void terminate(uint8_t code, uint8_t type, uint16_t keep_paragraphs = 0);
    void release_program(uint16_t psp);
    void driver_request_done();
    void ctrl_c_abort();          // Ctrl-C during console input: int 23h
    // The INT 21h a Ctrl-C handler returned to, run again: whether the
    // handler returned with RETF, and with the carry set (the program ends).
    bool break_handler_returned();
    // A Ctrl-C handler running: the INT 21h it interrupted and the stack
    // pointer the handler's IRET gives back, to tell a RETF from it.
    struct BreakCall {
        uint16_t psp, cs, ip, sp;
    };
    std::vector<BreakCall> break_calls;
    bool console_char_in(uint8_t& c, bool echo, bool check_break);
    void console_handle_read(uint16_t seg, uint16_t off, uint16_t count, uint16_t& got);
    // A console handle set raw: one key per byte as typed, without echo and
    // without Ctrl-C checking; fewer bytes when the input has ended.
    void console_raw_read(uint16_t seg, uint16_t off, uint16_t count, uint16_t& got);
    void buffered_input(uint16_t seg, uint16_t off);
    void driver_call(uint16_t cx);

    Mcb read_mcb(uint16_t seg) const;
    void write_mcb(const Mcb& m);
    void mcb_init();
    uint16_t mem_alloc(uint16_t paragraphs, uint16_t owner, uint16_t& largest, int& err);
    int mem_free(uint16_t block);
    int mem_resize(uint16_t block, uint16_t paragraphs, uint16_t& largest);
    void free_owned_by(uint16_t psp);
    std::vector<Mcb> mcb_chain(int& err) const;
    static void coalesce(Kernel& k);
    static uint32_t jft_address(const Kernel& k, uint16_t psp);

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
    // find first/next (find.cpp): the transfer area holds a search's state,
    // with a number for the directory searched.
    void find_first(uint16_t attributes, const std::string& pattern);
    void find_next();
    void find_step(bool first);
    int first_free_letter() const;

    // The kernel's own int 13h calls (bios_volume.cpp): the routine at
    // kKernelSeg:kDiskCallOff, far-called with these registers; gives the
    // status (0 when CF came back clear).
    void install_kernel_disk_routine();
    uint8_t kernel_disk_call(Machine::Regs& regs);
    // Which blocks of which BIOS drive the kernel's disk buffer holds
    // (drive -1: none). They are good while nothing changed the media: no
    // disc went in or out and the firmware wrote no disk since.
    struct DiskBuffer {
        int drive = -1;
        uint32_t block_size = 0;
        uint64_t first = 0;
        uint32_t count = 0;
        uint64_t media = 0;
    };
    DiskBuffer disk_buffer;
    uint64_t media_generation() const;

    // program loading (loader.cpp)
    // Loads a .COM program as a child of the current process: `tail` goes
    // to 81h as it is, the environment block gets `environment`; the child
    // gets a copy of its parent's handle table.
    bool load_com(const std::vector<uint8_t>& image, const std::string& dos_name, const std::string& tail,
                  const std::vector<std::string>& environment);
    // int 21h AH=4B00h: the parent's INT 21h does not return until the child ends.
    void exec_program(uint16_t name_seg, uint16_t name_off, uint16_t block_seg, uint16_t block_off);
    std::vector<ExecFrame> exec_frames;  // the innermost last
    // Back in the parent of a child that has ended, where its INT 21h AH=4Bh left off.
    void return_to_parent(const ExecFrame& frame);
    bool read_program(const std::string& program, std::string& canonical, std::vector<uint8_t>& image);
    RunResult run_loop(uint16_t cs, uint16_t ip);
    std::string host_path_of(const std::string& dos_name, std::string& canonical);

    Cpu& cpu;
    Firmware& firmware;
    Console& console;
    const MachineConfig& cfg;
    Tracer& trace;
    const std::vector<uint8_t>& mem;  // to read: writes go through cpu.write*
    Statistics& stats;

    std::array<Drive, 26> drives;
    int current_drive = 2;
    int year, month, day;  // today, as now() last saw it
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
    bool program_running = false;
    // The console's DOS side: the second half of an extended key (AH=07h,
    // 08h), the cooked line pending for handle reads.
    std::optional<uint8_t> pending_scan;
    std::string console_line;
    std::vector<std::pair<int, Path>> search_dirs;
    // Driver requests in progress (the kernel's far calls of a filesystem
    // driver's entries), who made the outermost one, and a program that
    // ended inside one (Abort at a critical error), released afterwards.
    int driver_requests = 0;
    uint16_t driver_requester = 0;
    uint16_t ending_psp = 0;
    bool request_aborted = false;  // the root process's request was given up
    bool abort_pending = false;    // int 23h came during a driver request
    std::string load_error;
};

// Disk backings "bios:80h", "bios:E0h" (bios_volume.cpp): the BIOS drive
// whose raw volume the kernel reads and writes through int 13h.
bool bios_backing(const std::string& backing, uint8_t& drive);
std::shared_ptr<OpenFile> make_bios_volume(Kernel& k, int disk, uint8_t drive);

// A drive whose files a registered filesystem driver serves.
std::unique_ptr<Filesystem> make_driver_fs(Kernel& k, int drive, const RegisteredFilesystem& fs);

}  // namespace pcsim
