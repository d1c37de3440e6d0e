// Prints CDEXT.COM's figures in the emulated PC: resident bytes, the
// instructions a passed-on call costs, the stack bytes each function takes
// from its caller and from the private stack, and the port accesses and
// instructions per 2048-byte block read. Never fails on a figure.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "machine_calls.h"
#include "rig.h"

using namespace cdext_test;
using testutil::count_of;
using testutil::total;

namespace {

// Address of a symbol of the linked resident image (offset in its segment).
uint16_t symbol(const char* name) {
    std::string cmd = std::string("nm '") + CDEXT_ELF + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    char line[256];
    while (p && std::fgets(line, sizeof line, p.get())) {
        unsigned long value;
        char type, sym[200];
        if (std::sscanf(line, "%lx %c %199s", &value, &type, sym) == 3 && name == std::string(sym))
            return uint16_t(value);
    }
    std::fprintf(stderr, "symbol %s not found in %s\n", name, CDEXT_ELF);
    std::exit(1);
}

struct Call {
    const char* name;
    std::function<void(Rig&)> run;
};

}  // namespace

int main() {
    Rig rig;
    uint16_t psp = rig.install_result.psp;
    for (const auto& b : rig.m.memory_blocks())
        if (b.segment == psp)
            std::printf("resident: %u paragraphs = %u bytes with the 256-byte prefix\n", b.paragraphs,
                        b.paragraphs * 16u);
    uint16_t stack_top = symbol("resident_stack_top"), stack_bottom = symbol("resident_stack");
    std::printf("private stack: %u bytes\n", stack_top - stack_bottom);

    // Pass-through: instructions with CDEXT in the chain minus straight to the handler behind it.
    uint16_t cdext_vector[2] = {rig.m.vector_offset(0x13), rig.m.vector_segment(0x13)};
    uint16_t recorder[2] = {0, rig.work_seg};
    for (uint8_t dl : {0x00, 0x80, 0xDF, 0xF0, 0xFF}) {
        uint64_t at = rig.m.statistics().instructions;
        rig.int13(0x0100, dl);
        uint64_t through = rig.m.statistics().instructions - at;
        rig.m.write_bytes(0, 0x13 * 4, recorder, 4);
        at = rig.m.statistics().instructions;
        rig.int13(0x0100, dl);
        uint64_t straight = rig.m.statistics().instructions - at;
        rig.m.write_bytes(0, 0x13 * 4, cdext_vector, 4);
        std::printf("pass-through DL=%02Xh: %llu instructions\n", dl, (unsigned long long)(through - straight));
    }

    // Stack bytes: the caller's below its SP at the INT (the 6-byte interrupt
    // frame included), and the private stack's deepest use.
    rig.int13(0x0100, 0x80);
    uint16_t caller_ss = rig.seen().ss, caller_sp = uint16_t(rig.seen().sp + 6);
    uint8_t result[0x1E] = {0x1E};
    const Call calls[] = {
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
        {"48h drive parameters", [&](Rig& r) {
             r.m.write_bytes(Rig::kPacketSeg, 0, result, sizeof result);
             r.int13(0x4800, 0xE0, 0, Rig::kPacketSeg, 0);
         }},
    };
    std::printf("%-32s %14s %14s\n", "stack bytes", "caller's", "private");
    for (const Call& c : calls) {
        const uint16_t span = 0x400;
        rig.fill(caller_ss, uint16_t(caller_sp - span), span, 0xA5);
        rig.fill(psp, stack_bottom, stack_top - stack_bottom, 0xA5);
        c.run(rig);
        auto caller = rig.memory(caller_ss, uint16_t(caller_sp - span), span);
        unsigned used = 0;
        for (unsigned i = 0; i < span; ++i)
            if (caller[i] != 0xA5) { used = span - i; break; }
        auto priv = rig.memory(psp, stack_bottom, stack_top - stack_bottom);
        unsigned deepest = 0;
        for (unsigned i = 0; i < priv.size(); ++i)
            if (priv[i] != 0xA5) { deepest = unsigned(priv.size()) - i; break; }
        std::printf("%-32s %14u %14u\n", c.name, used, deepest);
    }

    // Passed on: what the handler behind sees of the caller's stack is the
    // same with or without CDEXT in front (the recorder's own push included).
    std::printf("pass-through DL=80h: the handler behind finds SP %s\n",
                [&] {
                    rig.int13(0x0100, 0x80);
                    uint16_t through = rig.seen().sp;
                    rig.m.write_bytes(0, 0x13 * 4, recorder, 4);
                    rig.int13(0x0100, 0x80);
                    uint16_t straight = rig.seen().sp;
                    rig.m.write_bytes(0, 0x13 * 4, cdext_vector, 4);
                    return through == straight ? "unchanged (0 bytes taken)" : "CHANGED";
                }());

    // Per block: a 64-block read on each course.
    struct Course {
        const char* name;
        int drive;
        int dropped;
    };
    for (const Course& c : {Course{"interrupt course", 0, 0}, Course{"interrupt lost (polled)", 2, 1000}}) {
        const unsigned blocks = c.dropped ? 8 : 64;
        rig.device(c.drive)->faults.drop_irqs = c.dropped;
        const auto& st = rig.m.statistics();
        uint64_t reads = total(st.port_reads), writes = total(st.port_writes);
        uint16_t data = c.drive < 2 ? 0x1F0 : 0x170;
        uint64_t data_reads = count_of(st.port_reads, data);
        uint64_t instructions = st.instructions;
        uint32_t ticks = rig.m.ticks();
        Rig::Read r = rig.read(uint8_t(0xE0 + c.drive), 20, uint8_t(blocks));
        const auto& after = rig.m.statistics();
        std::printf("%s: %u blocks, status %02Xh\n", c.name, blocks, r.regs.ax >> 8);
        std::printf("  port accesses per block: %.1f (%.1f reads, %.1f writes; %.1f data-register reads, minimum 1024)\n",
                    double(total(after.port_reads) - reads + total(after.port_writes) - writes) / blocks,
                    double(total(after.port_reads) - reads) / blocks, double(total(after.port_writes) - writes) / blocks,
                    double(count_of(after.port_reads, data) - data_reads) / blocks);
        std::printf("  emulated instructions per block: %.1f; BIOS ticks per block: %.2f\n",
                    double(after.instructions - instructions) / blocks, double(rig.m.ticks() - ticks) / blocks);
        rig.device(c.drive)->faults.drop_irqs = 0;
    }
    return 0;
}
