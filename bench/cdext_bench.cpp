// Prints CDEXT.COM's figures in the emulated PC: resident bytes and where
// they go, the instructions a passed-on call costs, the stack bytes each
// function takes from its caller and from the private stack with the margin
// left, and the port accesses, instructions and ticks per 2048-byte block
// read on the interrupt and the polled course. Never fails on a figure.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "machine_calls.h"
#include "rig.h"

using namespace cdext_test;
using testutil::count_of;
using testutil::total;

int main() {
    Rig rig;
    uint16_t psp = rig.install_result.psp;
    for (const auto& b : rig.m.memory_blocks())
        if (b.segment == psp)
            std::printf("resident: %u paragraphs = %u bytes with the 256-byte prefix\n", b.paragraphs,
                        b.paragraphs * 16u);
    uint16_t stack_top = resident_symbol("resident_stack_top"), stack_bottom = resident_symbol("resident_stack");
    uint16_t head = resident_symbol("chain_jump"), code = resident_symbol("resident_code"),
             end = resident_symbol("__resident_end");
    const unsigned stack_size = stack_top - stack_bottom;
    std::printf("  prefix %u (bytes %Xh-FFh of it are stack), stack %u (%u in the prefix and the jump at 100h, "
                "%u more), head %u (far jump, entry, state), code %u (compiled service and stubs, padding)\n",
                0x100u, stack_bottom, stack_size, stack_bottom < 0x100 ? 0x104u - stack_bottom : 0u,
                stack_bottom < 0x100 ? stack_top - 0x104u : stack_size, code - head, end - code);
    std::printf("private stack: %u bytes\n", stack_size);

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
    // frame included), and the private stack's deepest use, with the
    // firmware, the kernel and hardware interrupts using the stack they find.
    rig.int13(0x0100, 0x80);
    uint16_t caller_ss = rig.seen().ss, caller_sp = uint16_t(rig.seen().sp + 6);
    std::printf("firmware, kernel and interrupts use %u bytes below the SP they find\n", rig.m.config().firmware_stack);
    std::printf("%-32s %10s %10s %10s\n", "stack bytes", "caller's", "private", "margin");
    unsigned worst = 0;
    for (const NamedCall& c : deep_calls()) {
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
        worst = std::max(worst, deepest);
        std::printf("%-32s %10u %10u %10u\n", c.name, used, deepest, stack_size - deepest);
    }
    std::printf("private stack high-water mark: %u of %u bytes, margin %u\n", worst, stack_size, stack_size - worst);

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

    // Per block: a 64-block read on the interrupt course, 16 blocks with
    // every interrupt lost; on that course the first block's wait for its
    // interrupt and the later blocks are also shown apart.
    struct Course {
        const char* name;
        int drive;
        int dropped;
        unsigned blocks;
    };
    struct Cost {
        uint64_t reads, writes, data_reads, instructions;
        uint32_t ticks;
        uint8_t status;
    };
    auto read_cost = [&](int drive, int dropped, unsigned blocks) {
        rig.device(drive)->faults.drop_irqs = dropped;
        const auto& st = rig.m.statistics();
        uint16_t data = drive < 2 ? 0x1F0 : 0x170;
        Cost before{total(st.port_reads), total(st.port_writes), count_of(st.port_reads, data), st.instructions,
                    rig.m.ticks(), 0};
        Rig::Read r = rig.read(uint8_t(0xE0 + drive), 20, uint8_t(blocks));
        const auto& after = rig.m.statistics();
        rig.device(drive)->faults.drop_irqs = 0;
        return Cost{total(after.port_reads) - before.reads, total(after.port_writes) - before.writes,
                    count_of(after.port_reads, data) - before.data_reads, after.instructions - before.instructions,
                    rig.m.ticks() - before.ticks, uint8_t(r.regs.ax >> 8)};
    };
    for (const Course& c : {Course{"interrupt course", 0, 0, 64}, Course{"interrupt lost (polled)", 2, 1000, 16}}) {
        Cost k = read_cost(c.drive, c.dropped, c.blocks);
        const double n = c.blocks;
        std::printf("%s: %u blocks, status %02Xh\n", c.name, c.blocks, k.status);
        std::printf("  port accesses per block: %.1f (%.1f reads, %.1f writes; %.1f data-register reads, minimum 1024)\n",
                    double(k.reads + k.writes) / n, double(k.reads) / n, double(k.writes) / n,
                    double(k.data_reads) / n);
        std::printf("  emulated instructions per block: %.1f; BIOS ticks per block: %.2f\n",
                    double(k.instructions) / n, double(k.ticks) / n);
        if (c.dropped) {
            Cost first = read_cost(c.drive, c.dropped, 1);
            std::printf("  the first block (its interrupt awaited): %llu instructions, %u ticks; each later block: "
                        "%.1f instructions, %.2f ticks\n",
                        (unsigned long long)first.instructions, first.ticks,
                        double(k.instructions - first.instructions) / (n - 1), double(k.ticks - first.ticks) / (n - 1));
        }
    }
    return 0;
}
