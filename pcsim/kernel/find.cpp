// Find first/next (int 21h AH=4Eh/4Fh): the entries of a directory that
// match a pattern with wildcards and the attributes asked for, one at a time
// into the disk transfer area.
//
// A search is wholly the transfer area's, as with DOS: it names the drive,
// the pattern, the attributes, the directory (a number the kernel gives each
// directory it searched) and where the search stands, which is the last
// entry it handed out in the drive's own terms (the entry's block on a
// driver drive, the name on a host folder). Find next goes on over the
// directory as it is then, right after that entry: a program may delete
// what it found, start other searches in the same area or keep a copy of
// the area and put it back, and the search neither skips nor repeats
// entries. The kernel keeps nothing for a search, so none is ever lost.
#include <cstring>

#include "kernel/kernel.h"

namespace pcsim {

namespace {
// Transfer-area layout: the search's state, then what the caller reads.
constexpr uint16_t kDtaDrive = 0x00, kDtaTemplate = 0x01, kDtaAttributes = 0x0C, kDtaStep = 0x0D;
constexpr uint16_t kDtaDirectory = 0x0E, kDtaPlace = 0x10;
constexpr uint16_t kDtaFoundAttributes = 0x15, kDtaTime = 0x16, kDtaDate = 0x18, kDtaSize = 0x1A, kDtaName = 0x1E;
constexpr uint8_t kAttrVolume = 0x08;
}  // namespace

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

bool name_matches(const std::string& name, const std::string& pattern11) {
    std::string name11 = eleven(name);
    for (size_t i = 0; i < 11; ++i)
        if (pattern11[i] != '?' && pattern11[i] != name11[i]) return false;
    return true;
}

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
    // Only the volume label: none of the drives here has one.
    if (attributes == kAttrVolume) return fail(kErrNoMoreFiles);
    // Each directory searched gets a number for the transfer area.
    uint16_t dir_number = 0;
    for (; dir_number < search_dirs.size(); ++dir_number)
        if (search_dirs[dir_number].first == drive && search_dirs[dir_number].second == p) break;
    if (dir_number == search_dirs.size()) {
        if (dir_number == 0xFFFF) return fail(kErrNoMoreFiles);
        search_dirs.emplace_back(drive, p);
    }
    uint32_t dta = linear(dta_seg, dta_off);
    std::string want = eleven(mask);
    cpu.write8(dta + kDtaDrive, uint8_t(drive + 1));
    cpu.write(dta + kDtaTemplate, want.data(), 11);
    cpu.write8(dta + kDtaAttributes, uint8_t(attributes));
    cpu.write8(dta + kDtaStep, SearchPlace::start);
    cpu.write16(dta + kDtaDirectory, dir_number);
    cpu.fill(dta + kDtaPlace, 0, 5);
    find_step(true);
}

void Kernel::find_next() { find_step(false); }

// The next match after where the transfer area's search stands.
void Kernel::find_step(bool first) {
    uint32_t dta = linear(dta_seg, dta_off);
    auto fail = [&](uint16_t e) {
        cpu.set_reg(UC_X86_REG_AX, e);
        cpu.set_flag_on_stack(1, true);
    };
    uint16_t dir_number = uint16_t(mem[dta + kDtaDirectory] | mem[dta + kDtaDirectory + 1] << 8);
    if (dir_number >= search_dirs.size()) return fail(kErrNoMoreFiles);
    int drive = search_dirs[dir_number].first;
    if (mem[dta + kDtaDrive] != drive + 1 || !drives[size_t(drive)].fs) return fail(kErrNoMoreFiles);
    SearchPlace place;
    place.step = mem[dta + kDtaStep];
    memcpy(&place.at, &mem[dta + kDtaPlace], 4);
    if (place.step > SearchPlace::after_entry) return fail(kErrNoMoreFiles);
    std::string want(reinterpret_cast<const char*>(&mem[dta + kDtaTemplate]), 11);
    DirEntry e;
    Path where = search_dirs[dir_number].second;
    if (uint16_t err = drives[size_t(drive)].fs->next_match(where, want, mem[dta + kDtaAttributes], place, e)) {
        // A directory gone from under a search ends it.
        return fail(first || err != kErrPathNotFound ? err : uint16_t(kErrNoMoreFiles));
    }
    cpu.write8(dta + kDtaStep, place.step);
    cpu.write32(dta + kDtaPlace, place.at);
    cpu.write8(dta + kDtaFoundAttributes, e.attributes);
    cpu.write16(dta + kDtaTime, e.time);
    cpu.write16(dta + kDtaDate, e.date);
    cpu.write32(dta + kDtaSize, e.size);
    cpu.fill(dta + kDtaName, 0, 13);
    cpu.write(dta + kDtaName, e.name.data(), std::min<size_t>(e.name.size(), 12));
    cpu.set_reg(UC_X86_REG_AX, 0);
    cpu.set_flag_on_stack(1, false);
}

}  // namespace pcsim
