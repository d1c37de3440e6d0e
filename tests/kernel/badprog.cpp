// A deliberately bad program for the kernel's tests: bad handles, unknown
// functions, blocks it does not own, more files than a program may open,
// all the memory and more, a child that never closes what it opened. Each
// call prints what the kernel answered; the program ends with files open
// and blocks allocated. "BADPROG child" is that child.
#include <stdio.h>
#include <string.h>
#include "platform/dos.h"

namespace {

uint16_t near(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

biosregs call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0, uint16_t es = 0)
{
    biosregs r;
    initregs(&r);
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    if (es)
        r.es = es;
    dos_call(r);
    return r;
}

void show(const char* what, const biosregs& r)
{
    if (carry(r))
        printf("%s: error %u\n", what, r.ax);
    else
        printf("%s: ok\n", what);
}

const char kList[] = "C:\\FILELIST.TXT";

// Opens the list until the kernel refuses; returns how many opened.
int open_many(uint16_t& error)
{
    int opened = 0;
    for (int i = 0; i < 30; ++i) {
        biosregs r = call(0x3D00, 0, 0, near(kList));
        if (carry(r)) {
            error = r.ax;
            return opened;
        }
        ++opened;
    }
    error = 0;
    return opened;
}

int exec_self(const char* args)
{
    char tail[32];
    size_t n = strlen(args);
    tail[0] = static_cast<char>(n + 1);
    tail[1] = ' ';
    memcpy(tail + 2, args, n);
    tail[2 + n] = '\r';
    struct [[gnu::packed]] {
        uint16_t environment, tail_off, tail_seg, f1o, f1s, f2o, f2s;
    } block = {0, near(tail), get_ds(), 0x5C, get_ds(), 0x6C, get_ds()};
    static const char self[] = "C:\\BADPROG.COM";
    fflush(stdout);
    biosregs r;
    initregs(&r);
    r.ax = 0x4B00;
    r.dx = near(self);
    r.bx = near(&block);
    dos_call(r);
    return carry(r) ? -int(r.ax) : 0;
}

void child()
{
    uint16_t error;
    int opened = open_many(error);
    biosregs r = call(0x4800, 0x100);
    printf("child: %d files open, a block %s, ends without closing\n", opened, carry(r) ? "refused" : "kept");
}

// Which of the handles named on the command line it was given.
void inherit_child(int argc, char** argv)
{
    for (int i = 2; i < argc; ++i) {
        uint16_t h = 0;
        for (const char* c = argv[i]; *c; ++c)
            h = static_cast<uint16_t>(h * 10 + (*c - '0'));
        biosregs r = call(0x4400, h);
        printf("child: handle %u %s\n", h, carry(r) ? "not inherited" : "inherited");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && !strcmp(argv[1], "child")) {
        child();
        return 3;
    }
    if (argc > 1 && !strcmp(argv[1], "inherit")) {
        inherit_child(argc, argv);
        return 4;
    }
    {
        // A handle opened with the no-inherit bit stays the parent's alone.
        biosregs kept = call(0x3D80, 0, 0, near(kList));
        biosregs given = call(0x3D00, 0, 0, near(kList));
        char args[32];
        snprintf(args, sizeof args, "inherit %u %u", kept.ax, given.ax);
        exec_self(args);
        call(0x3E00, kept.ax);
        call(0x3E00, given.ax);
    }
    show("close handle 99", call(0x3E00, 99));
    show("read handle 15", call(0x3F00, 15, 10, 0x200));
    show("write handle 200", call(0x4000, 200, 1, 0x200));
    show("seek handle 7", call(0x4200, 7));
    show("duplicate handle 19", call(0x4500, 19));
    show("function 12h", call(0x1200));
    biosregs r = call(0xF000);
    printf("function F0h: AL=%02X %s\n", r.al, carry(r) ? "CF" : "NC");
    show("exec function 4B05h", call(0x4B05));
    show("free segment 0060h", call(0x4900, 0, 0, 0, 0x0060));
    show("free segment 0001h", call(0x4900, 0, 0, 0, 0x0001));
    show("resize segment 0060h", call(0x4A00, 10, 0, 0, 0x0060));
    show("open a directory", call(0x3D00, 0, 0, near("C:\\")));
    show("open a missing file", call(0x3D00, 0, 0, near("C:\\NOSUCH.TXT")));
    show("open on a missing drive", call(0x3D00, 0, 0, near("Q:\\X.TXT")));
    show("create on C:", call(0x3C00, 0, 0, near("C:\\NEW.TXT")));
    r = call(0x3D02, 0, 0, near(kList));
    show("open C:'s list to write", r);
    uint16_t list = r.ax;
    show("write to C:'s list", call(0x4000, list, 4, near(kList)));
    call(0x3E00, list);

    uint16_t error;
    int opened = open_many(error);
    printf("opened %d files, then error %u\n", opened, error);
    for (uint16_t h = 5; h < 20; ++h)
        call(0x3E00, h);

    for (int i = 0; i < 3; ++i) {
        int e = exec_self("child");
        r = call(0x4D00);
        printf("child %d: exec %d, status %u type %u\n", i + 1, e, r.al, r.ah);
    }

    r = call(0x4800, 0xFFFF);
    uint16_t largest = r.bx;
    printf("allocate FFFFh: error %u, largest %s\n", r.ax, largest > 1000 ? "large" : "small");
    r = call(0x4800, largest);
    show("allocate the largest", r);
    show("allocate 1 more", call(0x4800, 1));
    printf("exec with no memory left: %d\n", exec_self("child"));
    opened = open_many(error);
    printf("ends with %d files open and its blocks kept\n", opened);
    return 9;
}
