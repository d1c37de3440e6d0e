// Prints how long listing and checking a volume of 10,000 entries takes,
// through the library and through the rfstool command, on two volumes: one
// with small files packed together and a 1 GiB one with entries spread out.
#include "helpers.h"

#include <algorithm>
#include <chrono>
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

}  // namespace

int main()
{
    rfstest::TempDir dir;
    std::printf("rfstool: list and check volumes of 10,000 entries (median of 7 runs, warm page cache)\n");
    measure("packed (files of 0 to 2 KiB)", dir.path("packed.img"), uint64_t(64) << 20, 2048);
    measure("spread (files of 0 to 100 KiB)", dir.path("spread.img"), uint64_t(1) << 30, 100 * 1024);
    return 0;
}
