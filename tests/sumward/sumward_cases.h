// What SUMWARD shows and writes, built from its messages, for the runs under
// DOSBox and in the emulated PC; and digests from the host's md5sum.
#pragma once

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>

namespace sumward_test {

// The host's md5sum of the bytes, in uppercase as the list stores digests.
inline std::string host_md5sum(const std::string& bytes)
{
    char path[] = "/tmp/sumward_digest_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    FILE* f = fdopen(fd, "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    FILE* pipe = popen((std::string("md5sum ") + path).c_str(), "r");
    char out[33] = {};
    size_t got = fread(out, 1, 32, pipe);
    pclose(pipe);
    remove(path);
    if (got != 32)
        throw std::runtime_error("md5sum gave no digest");
    std::string digest(out, 32);
    for (char& c : digest)
        c = char(toupper(static_cast<unsigned char>(c)));
    return digest;
}

inline std::string lower(std::string s)
{
    for (char& c : s)
        c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

inline std::string random_bytes(size_t length, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(length, '\0');
    for (char& c : s)
        c = char(gen());
    return s;
}

// Console texts, with the CR LF that the text-mode console writes.
inline const std::string warning =
    "The system may be hacked or infected with a virus. Type \"Y\" and press ENTER to continue anyway.\r\n";
inline const std::string usage = "Filelist file needed\r\nExample: >SUMWARD FILELIST.TXT\r\n";
inline const std::string backup_exists =
    "File _SUMWARD.TMP already exists. Delete or rename it to generate checksum.\r\n";
inline const std::string backup_failed = "Error while writing backup file\r\n";
inline const std::string restore_failed =
    "Error while saving checksum. The database file is now corrupted, and you must fix it manually by "
    "using the contents of _SUMWARD.TMP file.\r\n";
inline const std::string line_unfit =
    "This line of the database is too long or incomplete; its checksum cannot be saved.\r\n";
inline const std::string input_ended = "No more input: the warning stays unconfirmed.\r\n";

inline std::string warnings(int n)
{
    std::string s;
    while (n-- > 0)
        s += warning;
    return s;
}
inline std::string list_unusable(const std::string& name)
{
    return "Could not open " + name + ". Press enter to continue without security check";
}
inline std::string cannot_open(const std::string& name)
{
    return "Could not open file " + name + ". Press ENTER to continue";
}
inline std::string cannot_read(const std::string& name)
{
    return "Could not calculate the checksum of file " + name + ". Press ENTER to continue";
}
inline std::string shown(const std::string& name, const std::string& digest)
{
    return "md5sum of file " + name + ": " + digest + " - ";
}
inline std::string ok(const std::string& name, const std::string& digest)
{
    return shown(name, digest) + "OK!\r\n";
}
// `stored` as the console shows it (a line end inside becomes CR LF).
inline std::string wrong(const std::string& name, const std::string& digest, const std::string& stored)
{
    return shown(name, digest) + "Wrong checksum, should be " + stored + "! ";
}
inline std::string not_saved(const std::string& name, const std::string& digest)
{
    return shown(name, digest) + "The md5sum of file " + name +
           " is not yet saved to the database for comparing. Press ENTER to save the checksum and "
           "continue booting.";
}

}  // namespace sumward_test
