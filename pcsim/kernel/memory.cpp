// Memory-control blocks in emulated memory: the M/Z chain from the first
// block to 640 KiB, with first-, best- and last-fit allocation.
#include "kernel/kernel.h"

namespace pcsim {

Kernel::Mcb Kernel::read_mcb(uint16_t seg) const {
    uint32_t a = linear(seg, 0);
    return Mcb{seg, mem[a], uint16_t(mem[a + 1] | mem[a + 2] << 8), uint16_t(mem[a + 3] | mem[a + 4] << 8)};
}

void Kernel::write_mcb(const Mcb& m) {
    const uint8_t header[5] = {m.type, uint8_t(m.owner), uint8_t(m.owner >> 8), uint8_t(m.size), uint8_t(m.size >> 8)};
    cpu.write(m.seg, 0, header, sizeof header);
}

void Kernel::mcb_init() {
    Mcb first{kFirstMcb, 'Z', 0, uint16_t(kMemoryTop - kFirstMcb - 1)};
    write_mcb(first);
}

std::vector<Kernel::Mcb> Kernel::mcb_chain(int& err) const {
    std::vector<Mcb> out;
    err = kErrNone;
    uint32_t seg = kFirstMcb;
    for (;;) {
        if (seg >= kMemoryTop) { err = kErrMcbDestroyed; return out; }
        Mcb m = read_mcb(uint16_t(seg));
        if (m.type != 'M' && m.type != 'Z') { err = kErrMcbDestroyed; return out; }
        out.push_back(m);
        if (m.type == 'Z') return out;
        seg += uint32_t(m.size) + 1;
    }
}

// Joins every free block with the free blocks that follow it.
void Kernel::coalesce(Kernel& k) {
    int err;
    auto chain = k.mcb_chain(err);
    for (size_t i = 0; i + 1 < chain.size();) {
        if (chain[i].owner == 0 && chain[i + 1].owner == 0) {
            chain[i].size = uint16_t(chain[i].size + chain[i + 1].size + 1);
            chain[i].type = chain[i + 1].type;
            k.write_mcb(chain[i]);
            chain.erase(chain.begin() + long(i) + 1);
        } else {
            ++i;
        }
    }
}

uint16_t Kernel::mem_alloc(uint16_t paragraphs, uint16_t owner, uint16_t& largest, int& err) {
    coalesce(*this);
    auto chain = mcb_chain(err);
    if (err) return 0;
    int pick = -1;
    largest = 0;
    for (size_t i = 0; i < chain.size(); ++i) {
        const Mcb& m = chain[i];
        if (m.owner != 0) continue;
        if (m.size > largest) largest = m.size;
        if (m.size < paragraphs) continue;
        int strategy = alloc_strategy & 3;
        if (pick < 0 || strategy == 2 || (strategy == 1 && m.size < chain[size_t(pick)].size)) pick = int(i);
        if (strategy == 0) break;
    }
    if (pick < 0) { err = kErrNoMemory; return 0; }
    Mcb m = chain[size_t(pick)];
    if (m.size == paragraphs) {
        m.owner = owner;
        write_mcb(m);
        return uint16_t(m.seg + 1);
    }
    if ((alloc_strategy & 3) == 2) {
        // Last fit: the new block takes the top of the free one.
        Mcb top{uint16_t(m.seg + m.size - paragraphs), m.type, owner, paragraphs};
        m.type = 'M';
        m.size = uint16_t(m.size - paragraphs - 1);
        write_mcb(m);
        write_mcb(top);
        return uint16_t(top.seg + 1);
    }
    Mcb rest{uint16_t(m.seg + 1 + paragraphs), m.type, 0, uint16_t(m.size - paragraphs - 1)};
    m.type = 'M';
    m.size = paragraphs;
    m.owner = owner;
    write_mcb(m);
    write_mcb(rest);
    return uint16_t(m.seg + 1);
}

static int find_block(const std::vector<Kernel::Mcb>& chain, uint16_t block) {
    for (size_t i = 0; i < chain.size(); ++i)
        if (chain[i].seg + 1 == block) return int(i);
    return -1;
}

int Kernel::mem_free(uint16_t block) {
    int err;
    auto chain = mcb_chain(err);
    if (err) return err;
    int i = find_block(chain, block);
    if (i < 0) return kErrInvalidBlock;
    Mcb m = chain[size_t(i)];
    m.owner = 0;
    write_mcb(m);
    return kErrNone;
}

int Kernel::mem_resize(uint16_t block, uint16_t paragraphs, uint16_t& largest) {
    int err;
    auto chain = mcb_chain(err);
    if (err) return err;
    int i = find_block(chain, block);
    if (i < 0) return kErrInvalidBlock;
    Mcb m = chain[size_t(i)];
    // Room available: the block itself plus the free blocks right after it.
    uint32_t room = m.size;
    Mcb last = m;
    for (size_t j = size_t(i) + 1; j < chain.size() && chain[j].owner == 0; ++j) {
        room += uint32_t(chain[j].size) + 1;
        last = chain[j];
    }
    if (paragraphs > room) {
        largest = uint16_t(room);
        return kErrNoMemory;
    }
    uint8_t end_type = last.type;
    if (room - paragraphs >= 1) {
        Mcb rest{uint16_t(m.seg + 1 + paragraphs), end_type, 0, uint16_t(room - paragraphs - 1)};
        m.type = 'M';
        m.size = paragraphs;
        write_mcb(m);
        write_mcb(rest);
        coalesce(*this);
    } else {
        m.type = end_type;
        m.size = uint16_t(room);
        write_mcb(m);
    }
    return kErrNone;
}

void Kernel::free_owned_by(uint16_t psp) {
    int err;
    auto chain = mcb_chain(err);
    for (auto m : chain)
        if (m.owner == psp) {
            m.owner = 0;
            write_mcb(m);
        }
    coalesce(*this);
}

}  // namespace pcsim
