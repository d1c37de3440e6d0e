// Builds the bootable hard-disk image: our boot sector, the kernel behind
// it, then the boot drive C: (header, file table, each file from a sector
// of its own), padded to whole cylinders of 16 heads x 63 sectors.
//
//   mkbootimg --boot SECTOR --kernel KERNEL --first "C:\SHELL.COM /P"
//             [--filelist NAME] [--time "YYYY-MM-DD HH:MM:SS"] -o IMAGE FILE...
//
// --filelist adds a text file of that name listing every .COM among the
// files with its MD5 digest ("NAME DIGEST" lines), for the boot check.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernel/core/bootfs.h"
#include "sumward/md5.h"

namespace {

constexpr size_t kCylinder = 16 * 63 * 512;

struct File {
    std::string name;  // NAME.EXT
    std::vector<uint8_t> bytes;
};

[[noreturn]] void die(const std::string& why)
{
    fprintf(stderr, "mkbootimg: %s\n", why.c_str());
    exit(1);
}

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        die("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string dos_name(const std::string& path)
{
    std::string base = path.substr(path.find_last_of('/') + 1);
    for (auto& c : base)
        c = char(toupper(uint8_t(c)));
    auto dot = base.find('.');
    std::string stem = base.substr(0, dot), ext = dot == std::string::npos ? "" : base.substr(dot + 1);
    if (stem.empty() || stem.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos)
        die("not an 8.3 name: " + base);
    return base;
}

void name11(const std::string& name, char* out)
{
    memset(out, ' ', 11);
    auto dot = name.find('.');
    std::string stem = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    memcpy(out, stem.data(), stem.size());
    memcpy(out + 8, ext.data(), ext.size());
}

std::string digest_of(const std::vector<uint8_t>& bytes)
{
    md5_state s;
    md5_start(&s);
    md5_feed(&s, bytes.data(), bytes.size());
    uint8_t d[16];
    md5_finish(&s, d);
    char hex[33];
    md5_hex(d, hex);
    return hex;
}

void pad_to(std::vector<uint8_t>& v, size_t unit) { v.resize((v.size() + unit - 1) / unit * unit, 0); }

}  // namespace

int main(int argc, char** argv)
{
    std::string boot, kernel, first = "C:\\SHELL.COM /P", filelist, out, when = "2024-01-01 00:00:00";
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                die(a + " needs a value");
            return argv[++i];
        };
        if (a == "--boot") boot = value();
        else if (a == "--kernel") kernel = value();
        else if (a == "--first") first = value();
        else if (a == "--filelist") filelist = value();
        else if (a == "--time") when = value();
        else if (a == "-o") out = value();
        else if (!a.empty() && a[0] == '-') die("unknown option " + a);
        else inputs.push_back(a);
    }
    if (boot.empty() || kernel.empty() || out.empty())
        die("usage: mkbootimg --boot SECTOR --kernel KERNEL [--first LINE] [--filelist NAME] [--time T] -o IMAGE FILE...");
    if (first.size() >= sizeof(bootfs::Header::first_program))
        die("first program's command line too long");

    int year, month, day, hour, minute, second;
    if (sscanf(when.c_str(), "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second) != 6 || year < 1980)
        die("bad --time " + when);
    uint16_t date = uint16_t((year - 1980) << 9 | month << 5 | day);
    uint16_t time = uint16_t(hour << 11 | minute << 5 | second / 2);

    std::vector<File> files;
    for (auto& path : inputs) {
        File f{dos_name(path), read_file(path)};
        for (auto& g : files)
            if (g.name == f.name)
                die("two files named " + f.name);
        files.push_back(std::move(f));
    }
    if (!filelist.empty()) {
        std::string text;
        std::vector<const File*> programs;
        for (auto& f : files)
            if (f.name.size() > 4 && f.name.compare(f.name.size() - 4, 4, ".COM") == 0)
                programs.push_back(&f);
        std::sort(programs.begin(), programs.end(), [](auto* a, auto* b) { return a->name < b->name; });
        for (auto* f : programs)
            text += f->name + " " + digest_of(f->bytes) + "\r\n";
        files.push_back(File{dos_name(filelist), std::vector<uint8_t>(text.begin(), text.end())});
    }
    if (files.size() > bootfs::kMaxFiles)
        die("more files than the boot drive's table holds");

    std::vector<uint8_t> image = read_file(boot);
    if (image.size() != 512 || image[510] != 0x55 || image[511] != 0xAA)
        die(boot + " is not a boot sector");
    std::vector<uint8_t> k = read_file(kernel);
    pad_to(k, 512);
    uint16_t kernel_sectors = uint16_t(k.size() / 512);
    image[0x1B0] = uint8_t(kernel_sectors);
    image[0x1B1] = uint8_t(kernel_sectors >> 8);
    image.insert(image.end(), k.begin(), k.end());

    // The boot drive.
    uint16_t table_sectors = uint16_t((files.size() * sizeof(bootfs::Entry) + 511) / 512);
    std::vector<uint8_t> drive(512 * (1 + table_sectors), 0);
    std::vector<uint8_t> data;
    uint32_t next = 1 + table_sectors;
    for (size_t i = 0; i < files.size(); ++i) {
        bootfs::Entry e{};
        name11(files[i].name, e.name);
        e.attributes = 0x20;  // archive; the drive itself refuses writes
        e.time = time;
        e.date = date;
        e.size = uint32_t(files[i].bytes.size());
        e.first_sector = next;
        memcpy(&drive[512 + i * sizeof e], &e, sizeof e);
        std::vector<uint8_t> body = files[i].bytes;
        pad_to(body, 512);
        next += uint32_t(body.size() / 512);
        data.insert(data.end(), body.begin(), body.end());
    }
    bootfs::Header h{};
    memcpy(h.magic, bootfs::kMagic, 8);
    h.files = uint16_t(files.size());
    h.table_sectors = table_sectors;
    h.total_sectors = next;
    memcpy(h.first_program, first.data(), first.size());
    memcpy(drive.data(), &h, sizeof h);
    image.insert(image.end(), drive.begin(), drive.end());
    image.insert(image.end(), data.begin(), data.end());
    pad_to(image, kCylinder);

    std::ofstream o(out, std::ios::binary);
    o.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    if (!o)
        die("cannot write " + out);
    return 0;
}
