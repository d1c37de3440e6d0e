// Find first/next (int 21h AH=4Eh/4Fh): the entries of a directory that
// match a pattern with wildcards and the attributes asked for, one at a time
// into the disk transfer area.
#include <cstring>

#include "kernel/kernel.h"

namespace pcsim {

namespace {
// Transfer-area layout: the kernel's search state, then what the caller reads.
constexpr uint16_t kDtaDrive = 0x00, kDtaTemplate = 0x01, kDtaAttributes = 0x0C, kDtaIndex = 0x0D;
constexpr uint16_t kDtaSlot = 0x0F, kDtaSerial = 0x11;
constexpr uint16_t kDtaFoundAttributes = 0x15, kDtaTime = 0x16, kDtaDate = 0x18, kDtaSize = 0x1A, kDtaName = 0x1E;

// A name as the 11 characters of a directory entry; in a pattern '*' fills
// the rest of its part with '?'.
std::string eleven(const std::string& name) {
    if (name == "." || name == "..") return name + std::string(11 - name.size(), ' ');
    auto dot = name.find('.');
    std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    auto fill = [](const std::string& part, size_t width) {
        std::string out;
        for (char c : part) {
            if (out.size() == width) break;
            if (c == '*') { out.append(width - out.size(), '?'); break; }
            out.push_back(char(toupper(uint8_t(c))));
        }
        out.append(width - out.size(), ' ');
        return out;
    };
    return fill(base, 8) + fill(ext, 3);
}

bool matches(const std::string& name11, const std::string& pattern11) {
    for (size_t i = 0; i < 11; ++i)
        if (pattern11[i] != '?' && pattern11[i] != name11[i]) return false;
    return true;
}
}  // namespace

void Kernel::find_first(uint16_t attributes, const std::string& pattern) {
    auto fail = [&](uint16_t e) {
        cpu.set_reg(UC_X86_REG_AX, e);
        cpu.set_flag_on_stack(1, true);
    };
    // The last part is the pattern; what comes before it names the directory.
    size_t cut = pattern.find_last_of("\\/:");
    std::string dir = cut == std::string::npos ? "" : pattern.substr(0, cut + 1);
    std::string mask = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
    if (mask.empty()) return fail(kErrNoMoreFiles);
    int drive;
    Path p;
    if (int e = resolve(dir + ".", drive, p)) return fail(uint16_t(e));
    Search s;
    s.serial = ++search_serial;
    std::vector<DirEntry> all;
    if (uint16_t e = drives[size_t(drive)].fs->list(p, all)) return fail(e);
    std::string want = eleven(mask);
    for (const auto& e : all) {
        if ((e.attributes & 0x16) & ~attributes) continue;  // hidden, system, directory only when asked
        if (matches(eleven(e.name), want)) s.entries.push_back(e);
    }
    if (s.entries.empty()) return fail(kErrNoMoreFiles);
    size_t slot = s.serial % searches.size();
    searches[slot] = std::move(s);
    uint32_t dta = linear(dta_seg, dta_off);
    mem[dta + kDtaDrive] = uint8_t(drive + 1);
    memcpy(&mem[dta + kDtaTemplate], want.data(), 11);
    mem[dta + kDtaAttributes] = uint8_t(attributes);
    mem[dta + kDtaIndex] = 0;
    mem[dta + kDtaIndex + 1] = 0;
    mem[dta + kDtaSlot] = uint8_t(slot);
    mem[dta + kDtaSlot + 1] = 0;
    memcpy(&mem[dta + kDtaSerial], &searches[slot].serial, 4);
    find_next();
}

void Kernel::find_next() {
    uint32_t dta = linear(dta_seg, dta_off);
    uint16_t index = uint16_t(mem[dta + kDtaIndex] | mem[dta + kDtaIndex + 1] << 8);
    uint8_t slot = mem[dta + kDtaSlot];
    uint32_t serial;
    memcpy(&serial, &mem[dta + kDtaSerial], 4);
    // A transfer area that no search of ours filled, or one whose search has
    // been reused, has nothing more to give.
    if (slot >= searches.size() || searches[slot].serial != serial || serial == 0 ||
        index >= searches[slot].entries.size()) {
        cpu.set_reg(UC_X86_REG_AX, kErrNoMoreFiles);
        cpu.set_flag_on_stack(1, true);
        return;
    }
    const DirEntry& e = searches[slot].entries[index];
    ++index;
    mem[dta + kDtaIndex] = uint8_t(index);
    mem[dta + kDtaIndex + 1] = uint8_t(index >> 8);
    mem[dta + kDtaFoundAttributes] = e.attributes;
    mem[dta + kDtaTime] = uint8_t(e.time);
    mem[dta + kDtaTime + 1] = uint8_t(e.time >> 8);
    mem[dta + kDtaDate] = uint8_t(e.date);
    mem[dta + kDtaDate + 1] = uint8_t(e.date >> 8);
    memcpy(&mem[dta + kDtaSize], &e.size, 4);
    memset(&mem[dta + kDtaName], 0, 13);
    memcpy(&mem[dta + kDtaName], e.name.data(), std::min<size_t>(e.name.size(), 12));
    cpu.set_reg(UC_X86_REG_AX, 0);
    cpu.set_flag_on_stack(1, false);
}

}  // namespace pcsim
