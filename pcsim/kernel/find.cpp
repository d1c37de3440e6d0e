// Find first/next (int 21h AH=4Eh/4Fh): the entries of a directory that
// match a pattern with wildcards and the attributes asked for, one at a time
// into the disk transfer area.
//
// A search is the transfer area's: it names the drive, the pattern, the
// attributes, the directory (a number the kernel gives each directory it
// searched) and how many matches it has handed out. Beside that the kernel
// keeps what the search found when it began, so that a directory changing
// under a search (a program deleting what it finds) moves nothing; that copy
// goes when the search has answered that there is no more, when its program ends, or
// when the same program starts another search in the same transfer area. A
// transfer area whose copy is gone (one kept aside and put back) goes on
// from the directory as it is then.
#include <cstring>

#include "kernel/kernel.h"

namespace pcsim {

namespace {
// Transfer-area layout: the kernel's search state, then what the caller reads.
constexpr uint16_t kDtaDrive = 0x00, kDtaTemplate = 0x01, kDtaAttributes = 0x0C, kDtaIndex = 0x0D;
constexpr uint16_t kDtaDirectory = 0x10, kDtaSerial = 0x12;
constexpr uint16_t kDtaFoundAttributes = 0x15, kDtaTime = 0x16, kDtaDate = 0x18, kDtaSize = 0x1A, kDtaName = 0x1E;
constexpr uint8_t kAttrVolume = 0x08;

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

uint32_t get24(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16); }
void put24(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
}
}  // namespace

// The matches of a directory's listing, in its order.
uint16_t Kernel::search_matches(int drive, const Path& dir, const std::string& pattern11, uint8_t attributes,
                                       std::vector<DirEntry>& out) {
    out.clear();
    // Only the volume label: none of the drives here has one.
    if (attributes == kAttrVolume) return kErrNone;
    std::vector<DirEntry> all;
    if (uint16_t e = drives[size_t(drive)].fs->list(dir, all)) return e;
    for (auto& e : all) {
        if ((e.attributes & 0x16) & ~attributes) continue;  // hidden, system, directory only when asked
        if (matches(eleven(e.name), pattern11)) out.push_back(std::move(e));
    }
    return kErrNone;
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
    uint32_t dta = linear(dta_seg, dta_off);
    // A search this program left unfinished in this transfer area is over.
    uint32_t old = get24(&mem[dta + kDtaSerial]);
    if (auto it = searches.find(old); it != searches.end() && it->second.owner == current_psp && it->second.area == dta)
        searches.erase(it);
    Search s;
    std::string want = eleven(mask);
    if (uint16_t e = search_matches(drive, p, want, uint8_t(attributes), s.entries)) return fail(e);
    if (s.entries.empty()) return fail(kErrNoMoreFiles);
    // Each directory searched gets a number for the transfer area.
    uint16_t dir_number = 0;
    for (; dir_number < search_dirs.size(); ++dir_number)
        if (search_dirs[dir_number].first == drive && search_dirs[dir_number].second == p) break;
    if (dir_number == search_dirs.size() && dir_number < 0xFFFF) search_dirs.emplace_back(drive, p);
    s.owner = current_psp;
    s.area = dta;
    s.directory = dir_number;
    search_serial = (search_serial + 1) & 0xFFFFFF;
    if (search_serial == 0) search_serial = 1;
    uint32_t serial = search_serial;
    searches[serial] = std::move(s);
    uint8_t three[3];
    cpu.write8(dta + kDtaDrive, uint8_t(drive + 1));
    cpu.write(dta + kDtaTemplate, want.data(), 11);
    cpu.write8(dta + kDtaAttributes, uint8_t(attributes));
    put24(three, 0);
    cpu.write(dta + kDtaIndex, three, 3);
    cpu.write16(dta + kDtaDirectory, dir_number);
    put24(three, serial);
    cpu.write(dta + kDtaSerial, three, 3);
    find_next();
}

void Kernel::find_next() {
    uint32_t dta = linear(dta_seg, dta_off);
    auto no_more = [&] {
        cpu.set_reg(UC_X86_REG_AX, kErrNoMoreFiles);
        cpu.set_flag_on_stack(1, true);
    };
    uint32_t index = get24(&mem[dta + kDtaIndex]);
    uint16_t dir_number = uint16_t(mem[dta + kDtaDirectory] | mem[dta + kDtaDirectory + 1] << 8);
    uint32_t serial = get24(&mem[dta + kDtaSerial]);
    auto it = searches.find(serial);
    if (it == searches.end() || it->second.directory != dir_number) {
        // The found entries are gone: the transfer area names the search,
        // so it goes on over the directory as it is now.
        if (serial == 0 || dir_number >= search_dirs.size()) return no_more();
        const auto& [drive, dir] = search_dirs[dir_number];
        if (mem[dta + kDtaDrive] != drive + 1 || !drives[size_t(drive)].fs) return no_more();
        Search s;
        std::string want(reinterpret_cast<const char*>(&mem[dta + kDtaTemplate]), 11);
        if (search_matches(drive, dir, want, mem[dta + kDtaAttributes], s.entries)) return no_more();
        s.owner = current_psp;
        s.area = dta;
        s.directory = dir_number;
        it = searches.insert_or_assign(serial, std::move(s)).first;
    }
    Search& s = it->second;
    if (index >= s.entries.size()) {
        searches.erase(it);
        return no_more();
    }
    const DirEntry& e = s.entries[index];
    ++index;
    uint8_t three[3];
    put24(three, index);
    cpu.write(dta + kDtaIndex, three, 3);
    cpu.write8(dta + kDtaFoundAttributes, e.attributes);
    cpu.write16(dta + kDtaTime, e.time);
    cpu.write16(dta + kDtaDate, e.date);
    cpu.write32(dta + kDtaSize, e.size);
    cpu.fill(dta + kDtaName, 0, 13);
    cpu.write(dta + kDtaName, e.name.data(), std::min<size_t>(e.name.size(), 12));
    cpu.set_reg(UC_X86_REG_AX, 0);
    cpu.set_flag_on_stack(1, false);
}

// A program that ends takes its searches with it.
void Kernel::end_searches(uint16_t psp) {
    for (auto it = searches.begin(); it != searches.end();)
        it = it->second.owner == psp ? searches.erase(it) : std::next(it);
}

}  // namespace pcsim
