// The small values rfstool reads and prints: 8.3 names and paths, time
// stamps, attribute letters and sizes.
#include "rfstool/volume.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rfs {

namespace {

bool is_name_char(unsigned char c)
{
    if (c >= 0x80 || std::isalnum(c))
        return true;
    return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// Parses a whole decimal number; false when text is not one.
template <typename T>
bool parse_number(std::string_view text, T& value, int base = 10)
{
    if (text.empty())
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string quoted(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '\\' && c != '"')
            out += c;
        else
            out += std::string("\\x") + hex[byte >> 4] + hex[byte & 15];
    }
    return out + "\"";
}

std::string normalize_name(std::string_view name)
{
    std::string upper;
    for (char c : name)
        upper += char(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "." || upper == "..")
        throw Error(Errc::bad_name, "name " + quoted(name) + ": the volume has no entries for . and ..");
    size_t dot = upper.find('.');
    std::string base = upper.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : upper.substr(dot + 1);
    if (base.empty())
        throw Error(Errc::bad_name, "name " + quoted(name) + ": empty name");
    if (base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos)
        throw Error(Errc::bad_name, "name " + quoted(name) + " is not an 8.3 name (at most 8 characters, a dot and 3 more)");
    for (char c : base + ext)
        if (!is_name_char(static_cast<unsigned char>(c)))
            throw Error(Errc::bad_name, "name " + quoted(name) + ": character " + quoted(std::string(1, c)) + " is not allowed in an 8.3 name");
    return ext.empty() ? base : base + "." + ext;
}

bool is_normal_name(std::string_view name)
{
    try {
        return normalize_name(name) == name;
    } catch (const Error&) {
        return false;
    }
}

std::vector<std::string> split_path(std::string_view path)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            names.push_back(normalize_name(path.substr(start, end - start)));
        start = end + 1;
    }
    return names;
}

Stamp stamp_from_time(std::time_t t, bool utc)
{
    std::tm tm{};
    if ((utc ? gmtime_r(&t, &tm) : localtime_r(&t, &tm)) == nullptr)
        throw Error(Errc::bad_argument, "time " + std::to_string(t) + " cannot be converted");
    // The year keeps the 11 bits the entry uses, as the driver's clock read does.
    return Stamp{uint16_t((tm.tm_year + 1900) & 0x7FF), uint8_t(tm.tm_mon + 1), uint8_t(tm.tm_mday),
                 uint8_t(tm.tm_hour), uint8_t(tm.tm_min), uint8_t(tm.tm_sec % 60)};
}

Stamp stamp_now()
{
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
        long long seconds = 0;
        if (!parse_number(epoch, seconds))
            throw Error(Errc::bad_argument, "SOURCE_DATE_EPOCH " + quoted(epoch) + " is not a number of seconds");
        return stamp_from_time(std::time_t(seconds), true);
    }
    return stamp_from_time(std::time(nullptr), false);
}

Stamp parse_stamp(std::string_view text)
{
    if (!text.empty() && text[0] == '@') {
        long long seconds = 0;
        if (!parse_number(text.substr(1), seconds))
            throw Error(Errc::bad_argument, "time " + quoted(text) + ": expected @SECONDS");
        return stamp_from_time(std::time_t(seconds), true);
    }
    unsigned year, month, day, hour, minute, second = 0;
    char sep;
    int used = 0;
    std::string s(text);
    int fields = std::sscanf(s.c_str(), "%4u-%2u-%2u%c%2u:%2u%n:%2u%n", &year, &month, &day, &sep, &hour,
                             &minute, &used, &second, &used);
    bool shape = fields >= 6 && size_t(used) == s.size() && (sep == ' ' || sep == 'T');
    if (!shape || year > 2047 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 59)
        throw Error(Errc::bad_argument,
                    "time " + quoted(text) + ": expected YYYY-MM-DD HH:MM[:SS] (year up to 2047) or @SECONDS");
    return Stamp{uint16_t(year), uint8_t(month), uint8_t(day), uint8_t(hour), uint8_t(minute), uint8_t(second)};
}

std::string block_text(uint64_t block)
{
    return "block " + std::to_string(block);
}

std::string format_stamp(const Stamp& s)
{
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", s.year, s.month, s.day, s.hour, s.minute,
                  s.second);
    return text;
}

std::string format_attributes(uint16_t attributes)
{
    static const char letters[] = "RHSVDA";
    std::string text;
    for (int bit = 0; bit < 6; ++bit)
        text += (attributes & (1u << bit)) ? letters[bit] : '-';
    return text;
}

uint16_t parse_attributes(std::string_view text)
{
    unsigned value = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (parse_number(text.substr(2), value, 16) && value <= 0xFFFF)
            return uint16_t(value);
    } else if (parse_number(text, value)) {
        if (value <= 0xFFFF)
            return uint16_t(value);
    } else {
        for (char c : text) {
            switch (std::toupper(static_cast<unsigned char>(c))) {
            case 'R': value |= attr_read_only; break;
            case 'H': value |= attr_hidden; break;
            case 'S': value |= attr_system; break;
            case 'A': value |= attr_archive; break;
            default: value = 0x10000; break;
            }
        }
        if (value <= 0xFFFF)
            return uint16_t(value);
    }
    throw Error(Errc::bad_argument,
                "attributes " + quoted(text) + ": expected letters from R, H, S, A or a number such as 0x21");
}

uint64_t parse_size(std::string_view text)
{
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
        ++digits;
    uint64_t value = 0;
    std::string suffix;
    for (char c : text.substr(digits))
        suffix += char(std::toupper(static_cast<unsigned char>(c)));
    int shift = -1;
    if (suffix.empty() || suffix == "B")
        shift = 0;
    else if (std::string_view units = "KMGT"; units.find(suffix[0]) != std::string_view::npos &&
                                              (suffix.size() == 1 || suffix.substr(1) == "B" || suffix.substr(1) == "IB"))
        shift = 10 * int(units.find(suffix[0]) + 1);
    if (!parse_number(text.substr(0, digits), value) || shift < 0 || value > (UINT64_MAX >> shift))
        throw Error(Errc::bad_argument, "size " + quoted(text) + ": expected a number of bytes with an optional K, M, G or T");
    return value << shift;
}

}  // namespace rfs
