// rfstool repair on many volumes damaged at random. Each ends sound or is
// refused with a reason; a second repair finds nothing; every file that
// could be read before reads the same bytes after (or the first part of
// them, where the repair reported a cut); and the real ROOTFS.COM mounts
// the repaired volume in the emulated PC and reads every file the same.
#include "helpers.h"
#include "pcsim/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

namespace {

using namespace rfs;

constexpr uint32_t kBlock = 512;
constexpr uint32_t kBlocks = 128;
const Stamp when{2024, 3, 4, 5, 6, 7};

// A small root-volume image with two files, stamped apart from the outer
// volume's entries: data shaped like entries.
std::vector<uint8_t> inner_volume()
{
    MemoryStorage storage(8 * kBlock);
    format_volume(storage, 8, Geometry{});
    Volume v(storage);
    const Stamp other{2001, 2, 3, 4, 5, 6};
    v.add_file("IN1.TXT", rfstest::pattern(600, 7), {attr_archive, other});
    v.add_file("IN2.TXT", rfstest::pattern(200, 8), {attr_archive, other});
    return storage.bytes();
}

// Nested directories, files of several sizes with room to grow behind
// some, a file that holds a volume image, and a removed file whose record
// still lies in the free room.
std::vector<uint8_t> base_volume()
{
    MemoryStorage storage(kBlocks * kBlock);
    format_volume(storage, kBlocks, Geometry{});
    Volume v(storage);
    v.add_file("A.TXT", rfstest::pattern(700, 1), {attr_archive, when});
    v.make_directory("D", when);
    v.add_file("D/B.BIN", rfstest::pattern(1500, 2), {attr_archive, when});
    v.add_file("D/GONE.TMP", rfstest::pattern(100, 9), {attr_archive, when});
    v.make_directory("D/E", when, 2);
    v.add_file("D/E/C.TXT", rfstest::pattern(10, 3), {attr_read_only, when});
    v.add_file("EMPTY", std::vector<uint8_t>{}, {attr_archive, when});
    v.add_file("D/E/F.DAT", rfstest::pattern(2600, 5), {attr_archive, when});
    v.add_file("IMAGE.VOL", inner_volume(), {attr_archive, when});
    v.add_file("LAST.DAT", rfstest::pattern(3000, 4), {attr_archive, when});
    v.remove("D/GONE.TMP", false);
    return storage.bytes();
}

template <typename T>
void poke(std::vector<uint8_t>& image, size_t at, T value)
{
    if (at + sizeof value <= image.size())
        std::memcpy(image.data() + at, &value, sizeof value);
}

// The base volume's entries in chain order: block and the first block
// behind its data; and the block of the file that holds a volume image.
struct Layout {
    std::vector<uint32_t> entries;
    std::vector<uint32_t> ends;
    uint32_t image_file = 0;
};

// One to three kinds of damage, chosen by the generator: the fields a cut
// write or a stray pointer spoils, names, an entry's data running into the
// next one, a truncated image and now and then the geometry; an entry
// record zeroed or a new one linked before it was written (puts cut
// short), a link into the volume image a file holds, an entry with a
// mendable flaw behind a broken link, single bits flipped in first_entry,
// parent_high, sectors_per_block another power of two, and device names.
std::vector<uint8_t> damage(std::vector<uint8_t> image, const Layout& layout, std::mt19937& rng, std::string& what)
{
    const std::vector<uint32_t>& entries = layout.entries;
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    auto wild = [&]() -> uint32_t {
        switch (pick(5)) {
        case 0: return 0;
        case 1: return pick(kBlocks + 4);
        case 2: return 0xFFFFFFFFu;
        case 3: return uint32_t(1) << pick(32);
        default: return rng();
        }
    };
    int kinds = 1 + int(pick(3));
    for (int i = 0; i < kinds; ++i) {
        size_t k = pick(uint32_t(entries.size()));
        size_t entry = size_t(entries[k]) * kBlock;
        switch (pick(20)) {
        case 0: poke(image, 64, wild()); what += "first_entry "; break;
        case 1: poke(image, 80, wild()); what += "total_blocks "; break;
        case 2: poke(image, entry, wild()); what += "next "; break;
        case 3: poke(image, entry + 40, wild()); what += "size "; break;
        case 4: poke(image, entry + 24, wild()); what += "parent "; break;
        case 5: poke(image, entry + 28, wild()); what += "parent_high "; break;
        case 6: poke(image, entry + 10 + pick(13), uint8_t(rng())); what += "name_byte "; break;
        case 7:
            if (k > 0 && entry + 23 <= image.size()) {
                std::memcpy(image.data() + entry + 10, image.data() + size_t(entries[k - 1]) * kBlock + 10, 13);
                what += "duplicate_name ";
            }
            break;
        case 8:
            if (k + 1 < entries.size()) {
                // Grown into the next entry's blocks, as a write past its room.
                uint32_t reach = (entries[k + 1] - entries[k] + pick(3)) * kBlock;
                poke(image, entry + 40, reach);
                what += "into_next ";
            }
            break;
        case 9: poke(image, entry + 32 + pick(6), uint8_t(rng())); what += "stamp "; break;
        case 10:
            image.resize(pick(2) ? size_t(1 + pick(kBlocks)) * kBlock : pick(uint32_t(image.size())));
            what += "truncated ";
            break;
        case 12:
            if (entry + entry_size <= image.size()) {
                std::memset(image.data() + entry, 0, entry_size);
                what += "zeroed_entry ";
            }
            break;
        case 13: poke(image, size_t(entries.back()) * kBlock, layout.ends.back()); what += "torn_put "; break;
        case 14: poke(image, size_t(layout.image_file) * kBlock, layout.image_file + 2); what += "forged_link "; break;
        case 15: {
            // A broken link, and behind it an entry with a flaw repair mends.
            size_t broken = pick(uint32_t(entries.size() - 1));
            poke(image, size_t(entries[broken]) * kBlock, 0xFFFF0000u | pick(0x10000));
            size_t flawed = size_t(entries[broken + 1 + pick(uint32_t(entries.size() - broken - 1))]) * kBlock;
            switch (pick(5)) {
            case 0:
                if (flawed + 10 < image.size() && image[flawed + 10] >= 'A' && image[flawed + 10] <= 'Z')
                    image[flawed + 10] = uint8_t(image[flawed + 10] + 32);
                break;
            case 1: poke(image, flawed + 36, uint8_t(13)); break;
            case 2: poke(image, flawed, 0xFFFFFFF0u); break;
            case 3: poke(image, flawed + 8, uint16_t(0x80 | attr_archive)); break;
            default: poke(image, flawed + 4 + 40 * pick(2), uint32_t(1) << pick(32)); break;
            }
            what += "found_flaw ";
            break;
        }
        case 16:
            if (64 < image.size())
                image[64] ^= uint8_t(1 << pick(8));
            what += "first_entry_bit ";
            break;
        case 17:
            if (entry + 28 < image.size())
                image[entry + 28 + pick(4)] ^= uint8_t(1 << pick(8));
            what += "parent_high_bit ";
            break;
        case 18:
            // Another power of two: a geometry the header alone cannot show wrong.
            if (90 < image.size())
                image[90] = uint8_t(1 << (1 + pick(7)));
            what += "sectors_per_block_power ";
            break;
        case 19: {
            static const char* const devices[] = {"CON", "NUL.TXT", "AUX", "PRN.DAT", "COM1", "LPT1", "CLOCK$"};
            const char* name = devices[pick(7)];
            if (entry + 23 <= image.size()) {
                std::memset(image.data() + entry + 10, 0, name_size);
                std::memcpy(image.data() + entry + 10, name, std::strlen(name));
                what += "device_name ";
            }
            break;
        }
        default:
            if (pick(4) == 0) {
                poke(image, 88 + pick(4), uint8_t(rng()));
                what += "geometry ";
            } else {
                poke(image, entry + 8, uint16_t(wild()));
                what += "attributes ";
            }
            break;
        }
    }
    return image;
}

std::vector<uint8_t> read_whole(Volume& volume, const Entry& e)
{
    std::vector<uint8_t> data;
    volume.read_file(e, [&](const uint8_t* d, size_t n) { data.insert(data.end(), d, d + n); });
    return data;
}

// Every file reachable by path from the root that `rfstool get` would read
// whole: entry block -> path and bytes.
struct Readable {
    std::string path;
    std::vector<uint8_t> bytes;
};
void readable_files(Volume& volume, uint32_t directory, const std::string& prefix, int depth,
                    std::map<uint32_t, Readable>& out)
{
    if (depth > int(max_chain_ordinals))
        return;
    for (const Listed& l : volume.list(directory)) {
        const Entry& e = l.entry;
        std::string path = prefix + e.name();
        try {
            if (volume.lookup(path).entry.block != e.block)
                continue;  // a duplicate name: get reaches the other one
        } catch (const Error&) {
            continue;  // a name no path can give
        }
        if (e.is_directory()) {
            readable_files(volume, e.block, path + "\\", depth + 1, out);
            continue;
        }
        try {
            out[e.block] = Readable{path, read_whole(volume, e)};
        } catch (const Error&) {
        }
    }
}

std::map<uint32_t, Readable> readable_files(Storage& storage)
{
    std::map<uint32_t, Readable> out;
    try {
        Volume volume(storage);
        readable_files(volume, 0, "", 1, out);
    } catch (const Error&) {
    }
    return out;
}

// The repaired image mounted through ROOTFS.COM as D:, every file opened
// by its path and read to the end through the kernel.
class DriverReader {
public:
    explicit DriverReader(const std::string& image) : machine_(config())
    {
        std::filesystem::copy_file(std::string(PCSIM_BIN_DIR) + "/ROOTFS.COM", boot_.path("ROOTFS.COM"));
        machine_.mount_folder('C', boot_.path(""));
        machine_.add_disk(0, image);
        install_ = machine_.run("C:\\ROOTFS.COM", "0");
    }
    bool mounted() const
    {
        auto mounts = machine_.mounts();
        return install_.reason == pcsim::StopReason::resident && mounts.size() == 1 && mounts[0].filesystem == "RFS";
    }
    std::string read(const std::string& path, std::vector<uint8_t>& data)
    {
        std::string name = "D:\\" + path;
        machine_.write_bytes(seg, 0, name.c_str(), name.size() + 1);
        pcsim::Machine::Regs r = call(0x3D00, 0, 0, 0);
        if (r.flags & 1)
            return "open failed with " + std::to_string(r.ax);
        uint16_t handle = r.ax;
        data.clear();
        while (true) {
            r = call(0x3F00, handle, 0x8000, 0x1000);
            if (r.flags & 1)
                return "read failed with " + std::to_string(r.ax);
            const uint8_t* at = machine_.memory() + (uint32_t(seg) << 4) + 0x1000;
            data.insert(data.end(), at, at + r.ax);
            if (r.ax < 0x8000)
                break;
        }
        call(0x3E00, handle, 0, 0);
        return "";
    }

private:
    static constexpr uint16_t seg = 0x9000;
    static pcsim::MachineConfig config()
    {
        pcsim::MachineConfig c;
        c.max_instructions = 200'000'000;
        return c;
    }
    pcsim::Machine::Regs call(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx)
    {
        pcsim::Machine::Regs r;
        r.ax = ax, r.bx = bx, r.cx = cx, r.dx = dx;
        r.ds = r.es = seg;
        return machine_.int21(r);
    }
    rfstest::TempDir boot_;
    pcsim::Machine machine_;
    pcsim::RunResult install_;
};

// A failure names its volume's seed: RFSTOOL_REPAIR_SEED=that
// RFSTOOL_REPAIR_COUNT=1 replays that one volume alone.
TEST(RandomDamage, RepairEndsSoundKeepsWhatWasReadableAndTheDriverReadsIt)
{
    const char* env = std::getenv("RFSTOOL_REPAIR_SEED");
    const uint32_t seed = env ? uint32_t(std::strtoul(env, nullptr, 0)) : 20261217u;
    const char* count = std::getenv("RFSTOOL_REPAIR_COUNT");
    const int volumes = count ? std::atoi(count) : 300;
    const std::vector<uint8_t> base = base_volume();
    Layout layout;
    std::map<uint32_t, std::vector<uint8_t>> base_files;
    std::set<uint32_t> written;  // every block that ever held an entry, the removed one's too
    {
        MemoryStorage storage(base);
        Volume v(storage);
        for (uint32_t block = 1; block < kBlocks; ++block) {
            directory_entry r;
            storage.read(uint64_t(block) * kBlock, &r, entry_size);
            if (r.year == when.year && r.month == when.month && r.day == when.day)
                written.insert(block);
        }
        for (const Entry& e : v.entries()) {
            layout.entries.push_back(e.block);
            layout.ends.push_back(e.block + e.used_blocks(v.block_shift()));
            if (e.name() == "IMAGE.VOL")
                layout.image_file = e.block;
            if (!e.is_directory())
                base_files[e.block] = read_whole(v, e);
        }
    }
    rfstest::TempDir work;
    const std::string image_path = work.path("repaired.img");
    auto started = std::chrono::steady_clock::now();
    int sound = 0, refused = 0, left = 0, driver_files = 0, cut = 0, image_file_whole = 0;
    uint64_t files_lost = 0;
    std::map<std::string, int> reasons;
    for (int n = 0; n < volumes; ++n) {
        std::mt19937 rng(seed + uint32_t(n));
        std::string what;
        std::vector<uint8_t> image = damage(base, layout, rng, what);
        SCOPED_TRACE("volume " + std::to_string(n) + " (seed " + std::to_string(seed + uint32_t(n)) +
                     "), damaged: " + what);
        MemoryStorage storage(image);
        // Files a person wrote: records the chain led to at random are not.
        std::map<uint32_t, Readable> before = readable_files(storage);
        std::erase_if(before, [&](const auto& item) { return !written.count(item.first); });

        RepairPlan plan = plan_repair(storage);
        if (volumes == 1)  // a replay shows what the repair does
            for (const RepairChange& c : plan.changes)
                std::printf("block %llu: %s: %s\n", static_cast<unsigned long long>(c.block), c.wrong.c_str(),
                            c.done.c_str());
        if (!plan.refused.empty()) {
            ++refused;
            reasons[plan.refused.substr(0, plan.refused.find(' ', 4))]++;
            EXPECT_TRUE(plan.writes_nothing());
            continue;
        }
        apply_repair(storage, plan);
        Scan after = scan_volume(storage);
        if (!after.findings.empty()) {
            ++left;
            ADD_FAILURE() << "left unsound: block " << after.findings.front().block << ": "
                          << after.findings.front().message;
            continue;
        }
        ++sound;
        EXPECT_TRUE(plan_repair(storage).writes_nothing()) << "a second repair changes something";

        Volume volume(storage);
        std::set<uint32_t> cut_blocks;
        for (const RepairChange& c : plan.changes)
            if (c.done.find("size cut") != std::string::npos)
                cut_blocks.insert(uint32_t(c.block));
        std::map<uint32_t, const Entry*> by_block;
        for (const Entry& e : volume.entries())
            by_block[e.block] = &e;
        for (const auto& [block, file] : before) {
            auto found = by_block.find(block);
            ASSERT_NE(found, by_block.end()) << file.path << " was readable and is gone";
            std::vector<uint8_t> now = read_whole(volume, *found->second);
            if (cut_blocks.count(block)) {
                ++cut;
                ASSERT_LE(now.size(), file.bytes.size()) << file.path;
                EXPECT_TRUE(std::equal(now.begin(), now.end(), file.bytes.begin())) << file.path << " (cut)";
            } else {
                EXPECT_EQ(now, file.bytes) << file.path;
            }
        }
        // A link into the volume image a file holds never cuts the file.
        if (what == "forged_link ") {
            auto found = by_block.find(layout.image_file);
            ASSERT_NE(found, by_block.end());
            EXPECT_EQ(read_whole(volume, *found->second), base_files[layout.image_file]);
            ++image_file_whole;
        }
        for (const auto& [block, bytes] : base_files) {
            auto found = by_block.find(block);
            if (found == by_block.end() || found->second->is_directory() || read_whole(volume, *found->second) != bytes)
                ++files_lost;
        }

        std::map<uint32_t, Readable> repaired;
        readable_files(volume, 0, "", 1, repaired);
        ASSERT_EQ(repaired.size(), size_t(std::count_if(volume.entries().begin(), volume.entries().end(),
                                                         [](const Entry& e) { return !e.is_directory(); })))
            << "every file of a sound volume can be reached by its path";
        rfstest::write_host_file(image_path, storage.bytes());
        DriverReader driver(image_path);
        ASSERT_TRUE(driver.mounted());
        for (const auto& [block, file] : repaired) {
            std::vector<uint8_t> data;
            std::string failure = driver.read(file.path, data);
            ASSERT_EQ(failure, "") << file.path << " (attributes " << volume.lookup(file.path).entry.record.attributes
                                   << ")";
            EXPECT_EQ(data, file.bytes) << file.path << " read through the driver";
            ++driver_files;
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("volumes damaged at random: %d (seed %u, RFSTOOL_REPAIR_SEED replays); repaired sound %d, "
                "refused %d, left unsound %d; of the %u files of the undamaged volume %.2f per repaired volume "
                "lost or changed on average; %d files cut to their room; %d volume images with a forged link "
                "kept whole; %d files read back through ROOTFS.COM; %.1f s\n",
                volumes, seed, sound, refused, left, unsigned(base_files.size()),
                sound ? double(files_lost) / sound : 0.0, cut, image_file_whole, driver_files, seconds);
    for (const auto& [reason, times] : reasons)
        std::printf("  refused %d times: %s...\n", times, reason.c_str());
}

}  // namespace
