// Calls the int 21h services a small program relies on and prints one line
// per call: a key naming the step, then what the kernel answered ("error XX"
// when CF came back set). Values that depend on the machine rather than on
// the kernel's rules (segments, free-space figures, host clock times) are
// printed as relations, so that the output of two kernels can be compared
// line by line. Works in a directory CT below the current one, or below the
// drive or directory named by the first argument.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "platform/dos.h"

namespace {

biosregs call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0)
{
    biosregs r;
    initregs(&r);
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    dos_call(r);
    return r;
}

uint16_t near(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

biosregs call_name(uint16_t ax, const char* name, uint16_t cx = 0)
{
    return call(ax, 0, cx, near(name));
}

// "key: error XX" when the call failed, else "key: " and the formatted answer.
void report(const char* key, const biosregs& r, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void report(const char* key, const biosregs& r, const char* fmt, ...)
{
    printf("%s: ", key);
    if (carry(r)) {
        printf("error %02X\n", r.ax);
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    printf("\n");
}

void report_ok(const char* key, const biosregs& r) { report(key, r, "ok"); }

int open_file(const char* key, const char* name, uint8_t mode)
{
    biosregs r = call_name(static_cast<uint16_t>(0x3D00 | mode), name);
    report(key, r, "handle %u", r.ax);
    return carry(r) ? -1 : r.ax;
}

int create_file(const char* key, const char* name, uint16_t attributes = 0)
{
    biosregs r = call_name(0x3C00, name, attributes);
    report(key, r, "handle %u", r.ax);
    return carry(r) ? -1 : r.ax;
}

// For a call expected to fail: a handle it gives anyway is closed again, so
// that one kernel's answer does not shift the handles of the later lines.
void try_open(const char* key, const char* name, uint8_t mode)
{
    int h = open_file(key, name, mode);
    if (h >= 0)
        call(0x3E00, static_cast<uint16_t>(h));
}

void try_create(const char* key, const char* name)
{
    int h = create_file(key, name);
    if (h >= 0)
        call(0x3E00, static_cast<uint16_t>(h));
}

void close_file(const char* key, int h) { report_ok(key, call(0x3E00, static_cast<uint16_t>(h))); }

void write_bytes(const char* key, int h, const char* data, uint16_t n)
{
    biosregs r = call(0x4000, static_cast<uint16_t>(h), n, near(data));
    report(key, r, "wrote %u", r.ax);
}

void write_text(const char* key, int h, const char* text)
{
    write_bytes(key, h, text, static_cast<uint16_t>(strlen(text)));
}

// Reads up to n bytes and shows them (printable ones as they are).
void read_bytes(const char* key, int h, uint16_t n)
{
    static char buf[64];
    if (n > sizeof buf)
        n = sizeof buf;
    biosregs r = call(0x3F00, static_cast<uint16_t>(h), n, near(buf));
    if (carry(r)) {
        report(key, r, "failed");
        return;
    }
    printf("%s: read %u \"", key, r.ax);
    for (uint16_t i = 0; i < r.ax; ++i)
        printf(buf[i] >= ' ' && buf[i] < 127 ? "%c" : "\\x%02X", buf[i] & 0xFF);
    printf("\"\n");
}

void seek(const char* key, int h, uint8_t method, uint16_t high, uint16_t low)
{
    biosregs r = call(static_cast<uint16_t>(0x4200 | method), static_cast<uint16_t>(h), high, low);
    report(key, r, "at %04X:%04X", r.dx, r.ax);
}

void seek_to(const char* key, int h, uint8_t method, long distance)
{
    unsigned long d = static_cast<unsigned long>(distance);
    seek(key, h, method, static_cast<uint16_t>(d >> 16), static_cast<uint16_t>(d));
}

void attributes(const char* key, const char* name)
{
    biosregs r = call_name(0x4300, name);
    report(key, r, "attributes %02X", r.cx);
}

void set_attributes(const char* key, const char* name, uint16_t a) { report_ok(key, call_name(0x4301, name, a)); }

void make_file(const char* name, const char* text)
{
    biosregs r = call_name(0x3C00, name);
    if (carry(r))
        return;
    uint16_t h = r.ax;
    call(0x4000, h, static_cast<uint16_t>(strlen(text)), near(text));
    call(0x3E00, h);
}

// --- files: create, write, read, seek, close, truncation ----------------

void files()
{
    int h = create_file("create", "A.TXT");
    write_text("write", h, "0123456789");
    seek_to("seek.current", h, 1, 0);
    seek_to("seek.start", h, 0, 4);
    read_bytes("read.middle", h, 3);
    seek_to("seek.end", h, 2, -2);
    read_bytes("read.to_end", h, 10);
    read_bytes("read.at_end", h, 10);
    seek_to("seek.past_end", h, 0, 20);
    write_text("write.past_end", h, "X");
    seek_to("seek.end_after_gap", h, 2, 0);
    seek_to("seek.back_to_5", h, 0, 5);
    write_bytes("truncate.zero_write", h, "", 0);
    seek_to("truncate.size", h, 2, 0);
    seek_to("extend.seek", h, 0, 8);
    write_bytes("extend.zero_write", h, "", 0);
    seek_to("extend.size", h, 2, 0);
    seek_to("seek.bad_method", h, 3, 0);
    close_file("close", h);
    close_file("close.again", h);
    seek_to("seek.closed_handle", h, 0, 0);
    read_bytes("read.closed_handle", h, 1);

    h = open_file("open.read", "A.TXT", 0);
    read_bytes("read.after_truncation", h, 5);
    seek_to("size.after_truncation", h, 2, 0);
    write_text("write.read_only_handle", h, "no");
    close_file("close.read", h);
    h = open_file("open.write", "A.TXT", 1);
    read_bytes("read.write_only_handle", h, 1);
    close_file("close.write", h);
    try_open("open.missing", "NONE.TXT", 2);
    try_open("open.missing_directory", "NODIR\\A.TXT", 2);
    try_create("create.missing_directory", "NODIR\\A.TXT");
    try_open("open.bad_mode", "A.TXT", 3);
    biosregs again = call_name(0x5B00, "A.TXT");
    report("create_new.existing", again, "handle %u", again.ax);
    if (!carry(again))
        call(0x3E00, again.ax);
    biosregs r = call_name(0x5B00, "NEW.TXT");
    report("create_new.fresh", r, "handle %u", r.ax);
    if (!carry(r))
        call(0x3E00, r.ax);
    // Created over an existing file: it starts empty.
    make_file("FULL.TXT", "something");
    h = create_file("create.over_existing", "FULL.TXT");
    seek_to("create.over_existing.size", h, 2, 0);
    close_file("create.over_existing.close", h);
}

// --- a file created over while open, and read while appended to ----------

void find_all(const char* key, const char* pattern, uint16_t attributes);

void recreate_and_append()
{
    make_file("RC.TXT", "three hundred bytes would do as well as these");
    int before = open_file("recreate.open_before", "RC.TXT", 0);
    int creator = create_file("recreate.create_over", "RC.TXT");
    find_all("recreate.find", "RC.TXT", 0);
    read_bytes("recreate.read_opened_before", before, 10);
    int second = open_file("recreate.open_second", "RC.TXT", 2);
    seek_to("recreate.second_size", second, 2, 0);
    write_text("recreate.second_write", second, "ten bytes!");
    close_file("recreate.close_creator", creator);
    close_file("recreate.close_second", second);
    close_file("recreate.close_before", before);
    find_all("recreate.find_after_close", "RC.TXT", 0);

    // Copying a file onto its own end: the reading handle ends where the
    // file ended when it was opened, so one copy is appended.
    make_file("AP.TXT", "0123456789abcdef");
    int reader = open_file("append.open_reader", "AP.TXT", 0);
    int writer = open_file("append.open_writer", "AP.TXT", 1);
    seek_to("append.writer_at_end", writer, 2, 0);
    static char buf[16];
    int rounds = 0;
    for (; rounds < 8; ++rounds) {
        biosregs got = call(0x3F00, static_cast<uint16_t>(reader), 6, near(buf));
        if (carry(got) || got.ax == 0)
            break;
        call(0x4000, static_cast<uint16_t>(writer), got.ax, near(buf));
    }
    printf("append.rounds: %d\n", rounds);
    close_file("append.close_reader", reader);
    close_file("append.close_writer", writer);
    int h = open_file("append.reopen", "AP.TXT", 0);
    seek_to("append.size", h, 2, 0);
    close_file("append.close", h);
}

// --- seeking before the start of a file -----------------------------------

void before_start()
{
    make_file("NEG.TXT", "abcdefgh");
    int h = open_file("negative.open", "NEG.TXT", 2);
    seek_to("negative.from_current", h, 1, -8);
    read_bytes("negative.read", h, 4);
    write_text("negative.write", h, "Z");
    seek_to("negative.from_end", h, 2, -20);
    read_bytes("negative.read_from_end", h, 4);
    seek_to("negative.from_start", h, 0, -1);
    seek_to("negative.back_to_start", h, 0, 0);
    read_bytes("negative.file_unchanged", h, 20);
    close_file("negative.close", h);
}

// --- attributes -----------------------------------------------------------

void attribute_calls()
{
    make_file("R.TXT", "r");
    attributes("attr.new_file", "R.TXT");
    set_attributes("attr.set_read_only", "R.TXT", 0x21);
    attributes("attr.read_only", "R.TXT");
    try_open("attr.read_only.open_write", "R.TXT", 1);
    int h = open_file("attr.read_only.open_read", "R.TXT", 0);
    close_file("attr.read_only.close", h);
    report_ok("attr.read_only.delete", call_name(0x4100, "R.TXT"));
    try_create("attr.read_only.create_over", "R.TXT");
    set_attributes("attr.set_hidden", "R.TXT", 0x02);
    attributes("attr.hidden", "R.TXT");
    set_attributes("attr.set_system", "R.TXT", 0x04);
    attributes("attr.system", "R.TXT");
    set_attributes("attr.set_none", "R.TXT", 0x00);
    attributes("attr.none", "R.TXT");
    set_attributes("attr.set_directory_bit", "R.TXT", 0x10);
    set_attributes("attr.set_archive", "R.TXT", 0x20);
    attributes("attr.archive", "R.TXT");
    attributes("attr.directory", "..\\CT");
    attributes("attr.missing", "NONE.TXT");
    attributes("attr.missing_directory", "NODIR\\R.TXT");
    report("attr.bad_subfunction", call_name(0x4302, "R.TXT"), "ok");
}

// --- rename and delete ----------------------------------------------------

void rename_and_delete()
{
    auto rename = [](const char* key, const char* a, const char* b) {
        biosregs r;
        initregs(&r);
        r.ah = 0x56;
        r.dx = near(a);
        r.di = near(b);
        dos_call(r);
        report_ok(key, r);
    };
    rename("rename", "A.TXT", "B.TXT");
    try_open("rename.old_name", "A.TXT", 0);
    int h = open_file("rename.new_name", "B.TXT", 0);
    read_bytes("rename.data", h, 5);
    close_file("rename.close", h);
    rename("rename.onto_existing", "B.TXT", "FULL.TXT");
    rename("rename.missing", "NONE.TXT", "C.TXT");
    report_ok("rename.mkdir", call_name(0x3900, "RSUB"));
    rename("rename.directory", "RSUB", "RSUB2");
    make_file("MOVE.TXT", "m");
    rename("rename.into_directory", "MOVE.TXT", "RSUB2\\MOVE.TXT");
    try_open("rename.moved", "RSUB2\\MOVE.TXT", 0);
    call_name(0x4100, "RSUB2\\MOVE.TXT");
    call_name(0x4100, "MOVE.TXT");
    report_ok("delete", call_name(0x4100, "B.TXT"));
    report_ok("delete.again", call_name(0x4100, "B.TXT"));
    report_ok("delete.directory", call_name(0x4100, "RSUB2"));
    report_ok("delete.missing_directory", call_name(0x4100, "NODIR\\X.TXT"));
    report_ok("delete.rmdir", call_name(0x3A00, "RSUB2"));
}

// --- directories ----------------------------------------------------------

void show_cwd(const char* key, uint8_t drive)
{
    static char path[68];
    biosregs r;
    initregs(&r);
    r.ah = 0x47;
    r.dl = drive;
    r.si = near(path);
    dos_call(r);
    report(key, r, "\\%s", path);
}

void directories()
{
    report_ok("mkdir", call_name(0x3900, "SUB"));
    report_ok("mkdir.again", call_name(0x3900, "SUB"));
    report_ok("mkdir.deep", call_name(0x3900, "SUB\\DEEP"));
    report_ok("mkdir.missing_parent", call_name(0x3900, "NODIR\\X"));
    report_ok("rmdir.not_empty", call_name(0x3A00, "SUB"));
    report_ok("chdir", call_name(0x3B00, "SUB\\DEEP"));
    show_cwd("cwd.deep", 0);
    report_ok("chdir.parent", call_name(0x3B00, ".."));
    show_cwd("cwd.parent", 0);
    report_ok("rmdir.parent_of_current", call_name(0x3A00, "..\\SUB"));
    report_ok("chdir.up", call_name(0x3B00, ".."));
    report_ok("chdir.missing", call_name(0x3B00, "NODIR"));
    report_ok("chdir.file", call_name(0x3B00, "FULL.TXT"));
    report_ok("rmdir.deep", call_name(0x3A00, "SUB\\DEEP"));
    report_ok("rmdir", call_name(0x3A00, "SUB"));
    report_ok("rmdir.again", call_name(0x3A00, "SUB"));
    show_cwd("cwd.no_such_drive", 25);
}

// --- find first / next ----------------------------------------------------

// Search record as find first/next leave it in the transfer area.
struct FoundEntry {
    uint8_t reserved[21];
    uint8_t attributes;
    uint16_t time, date;
    uint32_t size;
    char name[13];
} __attribute__((packed));
static_assert(sizeof(FoundEntry) == 43);

FoundEntry outer_area, inner_area;

void set_area(FoundEntry* area) { call(0x1A00, 0, 0, near(area)); }

// Every kernel hands entries out in an order of its own: the names found are
// sorted before they are shown.
struct Names {
    static constexpr int kMax = 24;
    char text[kMax][40];
    int count = 0;
    void add(const char* s)
    {
        if (count < kMax)
            strcpy(text[count++], s);
    }
    void show(const char* key, uint16_t end_error)
    {
        for (int i = 1; i < count; ++i)
            for (int j = i; j > 0 && strcmp(text[j - 1], text[j]) > 0; --j) {
                char t[40];
                strcpy(t, text[j]);
                strcpy(text[j], text[j - 1]);
                strcpy(text[j - 1], t);
            }
        printf("%s:", key);
        for (int i = 0; i < count; ++i)
            printf(" %s", text[i]);
        printf(" (error %02X)\n", end_error);
    }
};

void describe(const FoundEntry& e, char* out)
{
    if (e.attributes & 0x10)
        sprintf(out, "%s/%02X", e.name, e.attributes);
    else
        sprintf(out, "%s:%lu/%02X", e.name, static_cast<unsigned long>(e.size), e.attributes);
}

// All that a search finds, then the error that ended it.
void find_all(const char* key, const char* pattern, uint16_t attributes)
{
    set_area(&outer_area);
    Names names;
    biosregs r = call_name(0x4E00, pattern, attributes);
    while (!carry(r)) {
        char d[40];
        describe(outer_area, d);
        names.add(d);
        r = call(0x4F00);
    }
    names.show(key, r.ax);
}

// One search over the directories, and inside each a search of its files,
// each in its own transfer area.
void find_nested()
{
    Names names;
    set_area(&outer_area);
    biosregs r = call_name(0x4E00, "F\\*.*", 0x10);
    while (!carry(r)) {
        if ((outer_area.attributes & 0x10) && outer_area.name[0] != '.') {
            static char pattern[40];
            sprintf(pattern, "F\\%s\\*.*", outer_area.name);
            set_area(&inner_area);
            biosregs i = call_name(0x4E00, pattern, 0);
            while (!carry(i)) {
                char d[40];
                sprintf(d, "%s\\%s", outer_area.name, inner_area.name);
                names.add(d);
                i = call(0x4F00);
            }
            set_area(&outer_area);
        }
        r = call(0x4F00);
    }
    names.show("find.nested", r.ax);
}

// A search stands where its transfer area says, whatever was deleted
// since: each file is deleted as it is found, and a search for something
// else runs in the same area in between, the area kept aside and put back.
void find_after_deletes()
{
    call_name(0x3900, "G");
    static const char* const names[] = {"G\\G1.TXT", "G\\G2.TXT", "G\\G3.TXT", "G\\G4.TXT", "G\\G5.TXT", "G\\G6.TXT"};
    for (const char* n : names)
        make_file(n, "g");
    set_area(&outer_area);
    int deleted = 0;
    biosregs r = call_name(0x4E00, "G\\*.TXT", 0);
    while (!carry(r)) {
        static char path[40];
        sprintf(path, "G\\%s", outer_area.name);
        if (!carry(call_name(0x4100, path)))
            ++deleted;
        FoundEntry kept = outer_area;
        call_name(0x4E00, "F\\*.*", 0x10);
        outer_area = kept;
        r = call(0x4F00);
    }
    printf("find.delete_as_found: deleted %d (error %02X)\n", deleted, r.ax);
    find_all("find.after_deletes", "G\\*.*", 0);
    call_name(0x3A00, "G");
}

void find_calls()
{
    call_name(0x3900, "F");
    make_file("F\\A1.TXT", "1");
    make_file("F\\B22.TXT", "22");
    make_file("F\\C.DAT", "333");
    make_file("F\\NOEXT", "4444");
    make_file("F\\HID.TXT", "h");
    call_name(0x4301, "F\\HID.TXT", 0x02);
    make_file("F\\SYS.TXT", "s");
    call_name(0x4301, "F\\SYS.TXT", 0x04);
    call_name(0x3900, "F\\D1");
    call_name(0x3900, "F\\D2");
    make_file("F\\D1\\IN1.TXT", "x");
    make_file("F\\D1\\IN2.TXT", "y");
    make_file("F\\D2\\IN3.TXT", "z");
    biosregs h = call_name(0x3C00, "F\\HIDNEW.TXT", 0x02);
    if (!carry(h))
        call(0x3E00, h.ax);

    find_all("find.files", "F\\*.*", 0);
    find_all("find.directories", "F\\*.*", 0x10);
    find_all("find.hidden", "F\\*.*", 0x02);
    find_all("find.system", "F\\*.*", 0x04);
    find_all("find.question_mark", "F\\??.TXT", 0);
    find_all("find.extension", "F\\*.DAT", 0);
    find_all("find.no_extension", "F\\*", 0);
    find_all("find.exact", "F\\B22.TXT", 0);
    find_all("find.no_match", "F\\*.XYZ", 0);
    find_all("find.missing_directory", "NODIR\\*.*", 0);
    find_all("find.subdirectory", "F\\D1\\*.*", 0x10);
    find_nested();

    find_after_deletes();

    // The time a search shows is the file's own.
    set_area(&outer_area);
    biosregs r = call_name(0x4E00, "F\\A1.TXT", 0);
    biosregs o = call_name(0x3D00, "F\\A1.TXT");
    biosregs t = call(0x5700, o.ax);
    call(0x3E00, o.ax);
    printf("find.time_as_handle: %s\n",
           !carry(r) && !carry(t) && outer_area.time == t.cx && outer_area.date == t.dx ? "same" : "differs");
    report("find.next_after_end", call(0x4F00), "ok");
    biosregs a = call(0x2F00);
    printf("dta.get: %s\n", a.es == get_ds() && a.bx == near(&outer_area) ? "as set" : "elsewhere");
}

// --- dup and force-dup ----------------------------------------------------

void duplicates()
{
    make_file("DUP1.TXT", "first file");
    make_file("DUP2.TXT", "second file");
    int a = open_file("dup.open", "DUP1.TXT", 0);
    biosregs r = call(0x4500, static_cast<uint16_t>(a));
    report("dup", r, "handle %u", r.ax);
    int b = carry(r) ? -1 : r.ax;
    read_bytes("dup.read_original", a, 5);
    seek_to("dup.shares_position", b, 1, 0);
    close_file("dup.close_original", a);
    read_bytes("dup.read_copy", b, 20);
    close_file("dup.close_copy", b);
    report("dup.bad_handle", call(0x4500, 99), "ok");

    int x = open_file("forcedup.open_first", "DUP1.TXT", 0);
    int y = open_file("forcedup.open_second", "DUP2.TXT", 0);
    r = call(0x4600, static_cast<uint16_t>(x), static_cast<uint16_t>(y));
    report_ok("forcedup", r);
    read_bytes("forcedup.read_target", y, 5);
    seek_to("forcedup.shares_position", x, 1, 0);
    r = call(0x4600, static_cast<uint16_t>(x), 19);
    report_ok("forcedup.free_target", r);
    read_bytes("forcedup.read_last_handle", 19, 3);
    close_file("forcedup.close_last_handle", 19);
    report_ok("forcedup.bad_target", call(0x4600, static_cast<uint16_t>(x), 20));
    report_ok("forcedup.bad_source", call(0x4600, 99, 18));
    close_file("forcedup.close_first", x);
    close_file("forcedup.close_second", y);
    close_file("forcedup.close_second.again", y);
}

// --- handles running out --------------------------------------------------

void handles_running_out()
{
    int opened[25];
    int n = 0;
    biosregs r;
    for (;;) {
        r = call_name(0x3D00, "DUP1.TXT");
        if (carry(r) || n == 25)
            break;
        opened[n++] = r.ax;
    }
    printf("handles.opened: %d, first %d, last %d, then error %02X\n", n, n ? opened[0] : -1,
           n ? opened[n - 1] : -1, carry(r) ? r.ax : 0);
    r = call(0x4500, static_cast<uint16_t>(opened[0]));
    report("handles.dup_when_full", r, "handle %u", r.ax);
    r = call_name(0x3C00, "FULLUP.TXT");
    report("handles.create_when_full", r, "handle %u", r.ax);
    int closed = 0;
    for (int i = 0; i < n; ++i)
        if (!carry(call(0x3E00, static_cast<uint16_t>(opened[i]))))
            ++closed;
    printf("handles.closed: %d\n", closed);
    int h = open_file("handles.open_after_close", "DUP1.TXT", 0);
    close_file("handles.close_after", h);
}

// --- file times -----------------------------------------------------------

void file_times()
{
    int h = create_file("time.create", "T.TXT");
    write_text("time.write", h, "t");
    // 12:34:56 on 3 February 2001.
    const uint16_t time = 12 << 11 | 34 << 5 | 56 / 2, date = (2001 - 1980) << 9 | 2 << 5 | 3;
    report_ok("time.set", call(0x5701, static_cast<uint16_t>(h), time, date));
    biosregs r = call(0x5700, static_cast<uint16_t>(h));
    report("time.get_after_set", r, "time %04X date %04X", r.cx, r.dx);
    close_file("time.close", h);
    h = open_file("time.reopen", "T.TXT", 0);
    r = call(0x5700, static_cast<uint16_t>(h));
    report("time.get_after_reopen", r, "time %04X date %04X", r.cx, r.dx);
    report("time.bad_subfunction", call(0x5702, static_cast<uint16_t>(h)), "ok");
    close_file("time.close_again", h);
    report("time.closed_handle", call(0x5700, static_cast<uint16_t>(h)), "ok");
    // 2107-12-31 23:59:58, the last time the packed form holds.
    h = open_file("time.open_for_last", "T.TXT", 2);
    report_ok("time.set_last", call(0x5701, static_cast<uint16_t>(h), 0xBF7D, 0xFF9F));
    close_file("time.close_last", h);
    h = open_file("time.reopen_last", "T.TXT", 0);
    r = call(0x5700, static_cast<uint16_t>(h));
    report("time.get_last", r, "time %04X date %04X", r.cx, r.dx);
    close_file("time.close_reopened_last", h);
}

// --- free space -----------------------------------------------------------

void free_space()
{
    biosregs r = call(0x3600, 0, 0, 0);
    bool sane = r.ax != 0xFFFF && r.ax != 0 && r.bx <= r.dx && r.dx != 0 &&
                (r.cx == 512 || r.cx == 1024 || r.cx == 2048 || r.cx == 4096);
    printf("free.current_drive: %s\n", r.ax == 0xFFFF ? "no drive" : sane ? "sane" : "odd figures");
    r = call(0x3600, 0, 0, 25);
    printf("free.no_such_drive: ax %04X\n", r.ax);
}

// --- memory blocks --------------------------------------------------------

void memory_blocks()
{
    biosregs r = call(0x4800, 0xFFFF);
    report("mem.allocate_too_much", r, "segment");
    printf("mem.largest: %s\n", carry(r) && r.bx >= 0x1000 ? "at least 64 KiB" : "small");
    r = call(0x4800, 0x10);
    report("mem.allocate_a", r, "ok");
    uint16_t a = r.ax;
    r = call(0x4800, 0x20);
    report("mem.allocate_b", r, "ok");
    uint16_t b = r.ax;
    printf("mem.b_follows_a: %d\n", b - a);
    auto resize = [](uint16_t seg, uint16_t paragraphs) {
        biosregs q;
        initregs(&q);
        q.ah = 0x4A;
        q.es = seg;
        q.bx = paragraphs;
        dos_call(q);
        return q;
    };
    auto release = [](uint16_t seg) {
        biosregs q;
        initregs(&q);
        q.ah = 0x49;
        q.es = seg;
        dos_call(q);
        return q;
    };
    report_ok("mem.shrink_a", resize(a, 8));
    report_ok("mem.grow_a_back", resize(a, 0x10));
    r = resize(a, 0x30);
    report("mem.grow_a_too_far", r, "ok");
    if (carry(r))
        printf("mem.grow_a_too_far.largest: %04X\n", r.bx);
    report_ok("mem.free_b", release(b));
    report_ok("mem.grow_a_into_freed_b", resize(a, 0x30));
    report_ok("mem.free_inside_block", release(static_cast<uint16_t>(a + 1)));
    report_ok("mem.free_a", release(a));

    r = call(0x5800);
    report("mem.strategy", r, "%04X", r.ax);
    report_ok("mem.strategy.set_last_fit", call(0x5801, 2));
    r = call(0x4800, 0x10);
    report("mem.last_fit.allocate", r, "ok");
    uint16_t c = r.ax;
    r = call(0x4800, 0x10);
    uint16_t d = r.ax;
    printf("mem.last_fit.goes_down: %s\n", !carry(r) && d < c ? "yes" : "no");
    release(d);
    release(c);
    report_ok("mem.strategy.set_first_fit", call(0x5801, 0));
    report("mem.strategy.bad", call(0x5801, 7), "ok");
}

// --- the rest: version, unknown functions, drives -------------------------

void unknown_function(const char* key, uint8_t ah, bool carry_in)
{
    biosregs r;
    initregs(&r);
    r.ax = static_cast<uint16_t>(ah << 8 | 0x55);
    if (carry_in)
        r.eflags |= FLAG_CF;
    intcall(0x21, &r, &r);
    printf("%s: al %02X cf %d\n", key, r.al, carry(r) ? 1 : 0);
}

void miscellaneous()
{
    biosregs r = call(0x3000);
    printf("version: %u.%u\n", r.al, r.ah);
    unknown_function("unknown.7F.carry_clear", 0x7F, false);
    unknown_function("unknown.7F.carry_set", 0x7F, true);
    unknown_function("unknown.F0.carry_clear", 0xF0, false);
    unknown_function("unknown.F0.carry_set", 0xF0, true);
}

// Makes CT below the place named (a drive "D:" or a directory) and works there.
bool enter_work_directory(const char* where)
{
    if (where[0] && where[1] == ':') {
        uint8_t drive = static_cast<uint8_t>((where[0] & ~0x20) - 'A');
        call(0x0E00, 0, 0, drive);
        if (call(0x1900).al != drive)
            return false;
        where += 2;
    }
    if (where[0] && carry(call_name(0x3B00, where)))
        return false;
    return !carry(call_name(0x3900, "CT")) && !carry(call_name(0x3B00, "CT"));
}

}  // namespace

int main(int argc, char** argv)
{
    if (!enter_work_directory(argc > 1 ? argv[1] : "")) {
        printf("cannot make the work directory CT\n");
        return 1;
    }
    files();
    recreate_and_append();
    before_start();
    attribute_calls();
    rename_and_delete();
    directories();
    find_calls();
    duplicates();
    handles_running_out();
    file_times();
    free_space();
    memory_blocks();
    miscellaneous();
    printf("end\n");
    return 42;
}
