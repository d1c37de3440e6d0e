// The CDEXT test bench: fixture discs, the machine, the recording handler
// and int 13h calls issued inside the machine.
#include "rig.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "devices/pic.h"
#include "machine_calls.h"

namespace cdext_test {

namespace {

uint32_t le32(const std::vector<uint8_t>& v, size_t at) {
    return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
}

fs::path temp_dir(const char* tag) {
    std::string tmpl = (fs::temp_directory_path() / (std::string(tag) + "_XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    return tmpl;
}

std::vector<uint8_t> nasm(const std::string& source) {
    fs::path dir = temp_dir("cdext_asm");
    std::ofstream(dir / "x.asm") << "bits 16\norg 0\n" << source << "\n";
    std::string cmd = "nasm -f bin -o '" + (dir / "x.bin").string() + "' '" + (dir / "x.asm").string() + "'";
    int rc = std::system(cmd.c_str());
    std::ifstream in(dir / "x.bin", std::ios::binary);
    std::vector<uint8_t> out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove_all(dir);
    if (rc != 0) throw std::runtime_error("nasm failed");
    return out;
}

// Records every register, SS:SP and the FLAGS the INT pushed, counts the
// call, and goes on to the firmware (the far pointer at 80h).
const char* kRecorder = R"(
handler:
    mov [cs:rec+0], ax
    mov [cs:rec+2], bx
    mov [cs:rec+4], cx
    mov [cs:rec+6], dx
    mov [cs:rec+8], si
    mov [cs:rec+10], di
    mov [cs:rec+12], bp
    mov [cs:rec+14], sp
    mov [cs:rec+16], ds
    mov [cs:rec+18], es
    mov [cs:rec+20], ss
    mov [cs:rec+22], fs
    mov [cs:rec+24], gs
    push bp
    mov bp, sp
    mov bp, [bp+6]
    mov [cs:rec+26], bp
    pop bp
    inc word [cs:rec+28]
    jmp far [cs:previous]
    times 0x80-($-$$) db 0
previous: dd 0
    times 0x90-($-$$) db 0
call13:
    int 13h
    retf
    times 0xA0-($-$$) db 0
rec: times 32 db 0

; int 15h: counts device-busy (9000h) and interrupt-complete (9100h) calls;
; when armed, the next device-busy call issues int 13h AH=01h for E0h from
; inside the read that made it and keeps what came back.
    times 0x100-($-$$) db 0
int15:
    cmp ax, 9100h
    jne .busy
    inc word [cs:count9100]
.busy:
    cmp ax, 9000h
    jne .chain
    inc word [cs:count9000]
    cmp byte [cs:nest], 0
    je .chain
    mov byte [cs:nest], 0
    push ax
    push dx
    mov ax, 0100h
    mov dl, 0E0h
    int 13h
    mov [cs:nested_ax], ax
    pushf
    pop word [cs:nested_flags]
    pop dx
    pop ax
.chain:
    jmp far [cs:previous15]
    times 0x180-($-$$) db 0
previous15: dd 0
count9100: dw 0
count9000: dw 0
nest: db 0, 0
nested_ax: dw 0
nested_flags: dw 0
)";
constexpr uint16_t kPreviousOff = 0x80, kCallOff = 0x90, kRecordOff = 0xA0;
constexpr uint16_t kInt15Off = 0x100, kPrevious15Off = 0x180, kCount9100Off = 0x184, kCount9000Off = 0x186,
                   kNestOff = 0x188, kNestedAxOff = 0x18A, kNestedFlagsOff = 0x18C;

}  // namespace

Iso::Iso(const std::vector<File>& files) {
    dir_ = temp_dir("cdext_iso");
    fs::create_directory(dir_ / "root");
    for (const File& f : files) {
        auto data = content(f);
        std::ofstream(dir_ / "root" / f.name, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    path_ = (dir_ / "disc.iso").string();
    std::string cmd = "xorriso -as mkisofs -quiet -V CDEXT -o '" + path_ + "' '" + (dir_ / "root").string() +
                      "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("xorriso failed");
    std::ifstream in(path_, std::ios::binary);
    image_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Primary volume descriptor at block 16; its root directory record at 156.
    uint32_t root = le32(image_, 16 * kBlock + 156 + 2);
    uint32_t root_size = le32(image_, 16 * kBlock + 156 + 10);
    for (size_t at = size_t(root) * kBlock; at < size_t(root) * kBlock + root_size;) {
        uint8_t len = image_[at];
        if (len == 0) {
            at = (at / kBlock + 1) * kBlock;
            continue;
        }
        std::string name(reinterpret_cast<const char*>(&image_[at + 33]), image_[at + 32]);
        name = name.substr(0, name.find(';'));
        lba_[name] = le32(image_, at + 2);
        at += len;
    }
}

Iso::~Iso() { fs::remove_all(dir_); }

uint32_t Iso::lba(const std::string& name) const {
    auto it = lba_.find(name);
    if (it == lba_.end()) throw std::runtime_error("not on the disc: " + name);
    return it->second;
}

std::vector<uint8_t> Iso::bytes(uint32_t first, uint32_t count) const {
    size_t begin = size_t(first) * kBlock, end = begin + size_t(count) * kBlock;
    return std::vector<uint8_t>(image_.begin() + long(begin), image_.begin() + long(end));
}

std::vector<uint8_t> Iso::content(const File& f) {
    std::vector<uint8_t> data(f.size);
    for (uint64_t i = 0; i < f.size; ++i) data[i] = file_byte(f.seed, i);
    return data;
}

const Iso& standard_iso() {
    static Iso iso({kSmall, kBig});
    return iso;
}

pcsim::MachineConfig cd_everywhere(const std::string& iso) {
    pcsim::MachineConfig c = testutil::as_real_hardware({});
    c.max_instructions = 400'000'000;
    for (auto& channel : c.ata)
        for (auto& unit : channel) unit = {pcsim::AtaUnitConfig::cdrom, iso};
    return c;
}

Rig::Rig(std::optional<pcsim::MachineConfig> config, bool install_now)
    : m(config ? *config : cd_everywhere(standard_iso().path())) {
    Regs r;
    r.ax = 0x4800;
    r.bx = 0x20;
    Regs got = m.int21(r);
    if (cf(got)) throw std::runtime_error("no memory for the test's block");
    work_seg = got.ax;
    m.load_code(work_seg, 0, nasm(kRecorder));
    uint16_t previous[2] = {m.vector_offset(0x13), m.vector_segment(0x13)};
    m.write_bytes(work_seg, kPreviousOff, previous, 4);
    r = Regs{};
    r.ax = 0x2513;
    r.ds = work_seg;
    r.dx = 0;
    m.int21(r);
    uint16_t previous15[2] = {m.vector_offset(0x15), m.vector_segment(0x15)};
    m.write_bytes(work_seg, kPrevious15Off, previous15, 4);
    r.ax = 0x2515;
    r.dx = kInt15Off;
    m.int21(r);
    stub_off_ = kCallOff;
    if (install_now) install_result = install();
}

pcsim::RunResult Rig::install() { return m.run(CDEXT_COM); }

Regs Rig::int13(Regs in) { return m.far_call(work_seg, stub_off_, in); }

Regs Rig::int13(uint16_t ax, uint8_t dl, uint16_t bx, uint16_t ds, uint16_t si) {
    Regs r;
    r.ax = ax;
    r.bx = bx;
    r.dx = dl;
    r.ds = ds;
    r.si = si;
    return int13(r);
}

Seen Rig::seen() const {
    uint16_t w[15];
    for (int i = 0; i < 15; ++i) w[i] = m.read16(work_seg, uint16_t(kRecordOff + 2 * i));
    return Seen{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12], w[13], w[14]};
}

uint16_t Rig::interrupt_complete_calls() const { return m.read16(work_seg, kCount9100Off); }
uint16_t Rig::device_busy_calls() const { return m.read16(work_seg, kCount9000Off); }
void Rig::nest_status_call_in_next_busy_call() {
    uint8_t one = 1;
    m.write_bytes(work_seg, kNestOff, &one, 1);
}
Regs Rig::nested_status_call() const {
    Regs r;
    r.ax = m.read16(work_seg, kNestedAxOff);
    r.flags = m.read16(work_seg, kNestedFlagsOff);
    return r;
}

Rig::Read Rig::read(uint8_t dl, uint32_t lba, uint8_t count, uint16_t buf_seg, uint16_t buf_off,
                    uint8_t packet_size, uint32_t lba_high) {
    uint8_t packet[16] = {packet_size, 0, count, 0, uint8_t(buf_off), uint8_t(buf_off >> 8),
                          uint8_t(buf_seg), uint8_t(buf_seg >> 8), uint8_t(lba), uint8_t(lba >> 8),
                          uint8_t(lba >> 16), uint8_t(lba >> 24), uint8_t(lba_high), uint8_t(lba_high >> 8),
                          uint8_t(lba_high >> 16), uint8_t(lba_high >> 24)};
    m.write_bytes(kPacketSeg, 0, packet, sizeof packet);
    Read out;
    out.regs = int13(0x4200, dl, 0, kPacketSeg, 0);
    out.count_after = m.read8(kPacketSeg, 2);
    return out;
}

std::vector<uint8_t> Rig::memory(uint16_t seg, uint16_t off, uint32_t n) {
    uint32_t at = (uint32_t(seg) << 4) + off;
    return std::vector<uint8_t>(m.memory() + at, m.memory() + at + n);
}

void Rig::fill(uint16_t seg, uint16_t off, uint32_t n, uint8_t value) {
    std::vector<uint8_t> v(n, value);
    m.write_bytes(seg, off, v.data(), v.size());
}

uint16_t resident_symbol(const char* name) {
    std::string cmd = std::string("nm '") + CDEXT_ELF + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    char line[256];
    while (p && std::fgets(line, sizeof line, p.get())) {
        unsigned long value;
        char type, sym[200];
        if (std::sscanf(line, "%lx %c %199s", &value, &type, sym) == 3 && name == std::string(sym))
            return uint16_t(value);
    }
    throw std::runtime_error(std::string("symbol ") + name + " not found in " + CDEXT_ELF);
}

const std::vector<NamedCall>& deep_calls() {
    static const std::vector<NamedCall> calls = {
        {"01h status", [](Rig& r) { r.int13(0x0100, 0xE0); }},
        {"41h check extensions", [](Rig& r) { r.int13(0x4100, 0xE0, 0x55AA); }},
        {"41h on a hard-disk-like abort", [](Rig& r) {
             r.device(1)->faults.fail_next = pcsim::AtaFaults::Failure{0x04, 0, 0, 0, 0};
             r.int13(0x4100, 0xE1, 0x55AA);
         }},
        {"42h read, 1 block", [](Rig& r) { r.read(0xE0, 20, 1); }},
        {"42h read, 16 blocks", [](Rig& r) { r.read(0xE2, 20, 16); }},
        {"42h read, interrupt lost", [](Rig& r) {
             r.device(2)->faults.drop_irqs = 1;
             r.read(0xE2, 20, 2);
         }},
        {"42h read, device busy 3 ticks", [](Rig& r) {
             r.device(3)->faults.busy_ticks = 3;
             r.read(0xE3, 20, 2);
             r.device(3)->faults.busy_ticks = 0;
         }},
        {"48h drive parameters", [](Rig& r) {
             uint8_t result[0x1E] = {0x1E};
             r.m.write_bytes(Rig::kPacketSeg, 0, result, sizeof result);
             r.int13(0x4800, 0xE0, 0, Rig::kPacketSeg, 0);
         }},
    };
    return calls;
}

Rig::Hooks Rig::hooks() {
    return Hooks{uint32_t(m.vector_segment(0x76)) << 16 | m.vector_offset(0x76),
                 uint32_t(m.vector_segment(0x77)) << 16 | m.vector_offset(0x77),
                 m.pic().imr(pcsim::PicPair::kSlave)};
}

}  // namespace cdext_test
