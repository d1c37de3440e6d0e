// Prints how long listing and checking a volume of 10,000 entries takes,
// through the library and through the rfstool command, on two volumes: one
// with small files packed together and a 1 GiB one with entries spread out;
// how long repairing the 64 MiB one takes, sound and damaged; and how long
// format --from takes for 1,000, 10,000 and 30,000 files in one folder.
#include "helpers.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Median of several runs, in milliseconds.
double median_ms(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void run_tool(const std::vector<std::string>& args)
{
    if (rfstest::run_rfstool(args).status != 0)
        std::fprintf(stderr, "rfstool %s failed\n", args[0].c_str());
}

// 100 directories of 99 files each, and 100 directory entries: 10,000.
void build(const std::string& image, uint64_t bytes, uint32_t max_file_size)
{
    rfs::format_image(image, bytes, {});
    auto storage = rfs::FileStorage::open(image, true);
    rfs::Volume volume(*storage);
    const rfs::Stamp when{2024, 1, 1, 12, 0, 0};
    std::vector<uint8_t> data(max_file_size, 0x5A);
    for (int d = 0; d < 100; ++d) {
        std::string dir = "DIR" + std::to_string(d);
        volume.make_directory(dir, when);
        for (int f = 0; f < 99; ++f) {
            uint32_t size = uint32_t((d * 99 + f) * 7919u % (max_file_size + 1));
            volume.add_file(dir + "/FILE" + std::to_string(f) + ".DAT", std::span(data.data(), size),
                            {rfs::attr_archive, when});
        }
    }
}

void measure(const char* title, const std::string& image, uint64_t bytes, uint32_t max_file_size)
{
    double build_ms = median_ms(1, [&] { build(image, bytes, max_file_size); });
    auto storage = rfs::FileStorage::open(image, false);
    rfstest::CountingStorage counter(*storage);
    size_t entries = rfs::Volume(counter).entries().size();

    const int runs = 7;
    double open_list = median_ms(runs, [&] {
        rfs::Volume volume(*storage);
        volume.list(volume.lookup("DIR57").entry.block);
    });
    double list_all = median_ms(runs, [&] {
        rfs::Volume volume(*storage);
        for (const rfs::Entry& e : volume.entries())
            if (e.is_directory())
                volume.list(e.block);
    });
    double check = median_ms(runs, [&] { rfs::scan_volume(*storage); });
    double cli_ls = median_ms(runs, [&] { run_tool({"ls", "-l", image, "DIR57"}); });
    double cli_check = median_ms(runs, [&] { run_tool({"check", image}); });
    double cli_map = median_ms(runs, [&] { run_tool({"map", image}); });

    std::printf("\n%s: %zu entries, %llu MiB image (%llu blocks of 512 bytes), built in %.0f ms\n", title, entries,
                static_cast<unsigned long long>(bytes >> 20), static_cast<unsigned long long>(bytes / 512), build_ms);
    std::printf("  one pass over the chain: %zu reads (header + one per entry)\n", counter.reads);
    std::printf("  library: open and list one directory     %8.2f ms\n", open_list);
    std::printf("  library: open and list all 101 directories %6.2f ms\n", list_all);
    std::printf("  library: check (scan_volume)              %8.2f ms\n", check);
    std::printf("  rfstool ls -l IMAGE DIR57 (process)       %8.2f ms\n", cli_ls);
    std::printf("  rfstool check IMAGE (process)             %8.2f ms\n", cli_check);
    std::printf("  rfstool map IMAGE (process)               %8.2f ms\n", cli_map);
}

// Median time of `runs` repairs, each on a fresh copy of `damaged`: through
// the library in memory, and through the command on an image file.
void measure_repair(const char* title, const std::string& image, const std::vector<uint8_t>& damaged, int runs)
{
    std::vector<double> library, command;
    size_t changes = 0;
    bool sound = false;
    for (int i = 0; i < runs; ++i) {
        rfs::MemoryStorage copy(damaged);
        auto start = Clock::now();
        rfs::RepairPlan plan = rfs::plan_repair(copy);
        rfs::apply_repair(copy, plan);
        library.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        changes = plan.changes.size();
        sound = rfs::scan_volume(copy).findings.empty();

        rfstest::write_host_file(image, damaged);
        std::filesystem::remove(image + ".repair-backup");
        start = Clock::now();
        rfstest::Run r = rfstest::run_rfstool({"repair", image, "--yes"});
        command.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (r.status != 0)
            std::fprintf(stderr, "rfstool repair ended with %d: %s\n", r.status, r.err.c_str());
    }
    std::sort(library.begin(), library.end());
    std::sort(command.begin(), command.end());
    std::printf("  %-52s %4zu changes, %s; library %8.2f ms, rfstool repair --yes (process) %8.2f ms\n", title,
                changes, sound ? "sound after" : "NOT SOUND after", library[library.size() / 2],
                command[command.size() / 2]);
}

void poke32(std::vector<uint8_t>& image, uint64_t offset, uint32_t value)
{
    std::memcpy(image.data() + offset, &value, 4);
}

void measure_repairs(const std::string& image)
{
    std::vector<uint8_t> sound = rfstest::read_host_file(image);
    std::vector<rfs::Entry> entries;
    {
        rfs::MemoryStorage storage(sound);
        entries = rfs::Volume(storage).entries();
    }
    std::printf("\nrepair of the packed volume (64 MiB, %zu entries; median of 5 runs, each on a fresh copy)\n",
                entries.size());
    measure_repair("sound: nothing to repair", image, sound, 5);

    // The chain broken behind its first entry: every other entry is found
    // again by the search and relinked.
    std::vector<uint8_t> early = sound;
    poke32(early, uint64_t(entries[0].block) * 512, 1);
    measure_repair("chain broken behind the first entry", image, early, 5);

    // The last link broken: the search passes over the free room to the
    // end of the volume and finds nothing.
    std::vector<uint8_t> late = sound;
    poke32(late, uint64_t(entries.back().block) * 512, 1);
    measure_repair("last link broken, nothing to find behind it", image, late, 5);

    // One entry in ten spoiled: names, parents, sizes running into the next.
    std::vector<uint8_t> many = sound;
    for (size_t i = 0; i + 1 < entries.size(); i += 10) {
        uint64_t at = uint64_t(entries[i].block) * 512;
        switch (i / 10 % 3) {
        case 0: many[at + 10] = 'a'; break;
        case 1: poke32(many, at + 24, 7777777); break;
        default: poke32(many, at + 40, (entries[i + 1].block - entries[i].block + 1) * 512); break;
        }
    }
    measure_repair("one entry in ten spoiled (name, parent or size)", image, many, 5);
}

// `rfstool format --from` of one host folder holding `files` files of 100
// bytes: each file added must cost the same however many came before it.
void measure_format_from(const rfstest::TempDir& dir, int files)
{
    std::string folder = dir.path("flat" + std::to_string(files));
    std::filesystem::create_directories(folder);
    std::vector<uint8_t> data(100, 0x5A);
    for (int i = 0; i < files; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "/F%05d.TXT", i);
        rfstest::write_host_file(folder + name, data);
    }
    std::string image = dir.path("flat.img");
    double ms = median_ms(3, [&] { run_tool({"format", image, "--size", "64M", "--room", "0", "--from", folder}); });
    std::printf("  %6d files in one folder: %9.1f ms (%.2f us a file)\n", files, ms, ms * 1000 / files);
    std::filesystem::remove_all(folder);
    std::filesystem::remove(image);
}

}  // namespace

int main()
{
    rfstest::TempDir dir;
    std::printf("rfstool: list and check volumes of 10,000 entries (median of 7 runs, warm page cache)\n");
    measure("packed (files of 0 to 2 KiB)", dir.path("packed.img"), uint64_t(64) << 20, 2048);
    measure_repairs(dir.path("packed.img"));
    measure("spread (files of 0 to 100 KiB)", dir.path("spread.img"), uint64_t(1) << 30, 100 * 1024);
    std::printf("\nrfstool format IMAGE --size 64M --room 0 --from FOLDER (process, median of 3 runs)\n");
    for (int files : {1000, 10000, 30000})
        measure_format_from(dir, files);
    return 0;
}
