// Find first/next (int 21h AH=4Eh/4Fh) seen by a program: names matching a
// pattern one at a time in the transfer area, directories only when asked,
// error 12h at the end or when nothing matches, 03h for a missing path.
#include <gtest/gtest.h>

#include "asm.h"
#include "pcsim/machine.h"

namespace {

// Lists the pattern given in the command tail with the attributes in the
// first byte of the tail's text; prints "NAME attr size" lines and exits
// with the error code that ended the search.
const char* const kLister = R"(
        mov ah, 1Ah
        mov dx, dta
        int 21h
        mov bl, [82h]            ; tail: " A PATTERN"; A = attribute letter
        sub bl, 'A'
        xor bh, bh
        mov si, 84h
        mov di, pattern
    copy:
        lodsb
        cmp al, 0Dh
        je copied
        stosb
        jmp copy
    copied:
        mov byte [di], 0
        mov ah, 4Eh
        mov cx, bx
        mov dx, pattern
        int 21h
    next:
        jc done
        mov si, dta+1Eh
        mov di, line
    name:
        lodsb
        or al, al
        jz named
        stosb
        jmp name
    named:
        mov al, ' '
        stosb
        mov al, [dta+15h]
        add al, 'A'
        stosb
        mov al, ' '
        stosb
        mov al, [dta+1Ah]        ; size below 256 in these tests
        add al, '0'
        stosb
        mov ax, 0A0Dh
        stosw
        mov cx, di
        sub cx, line
        mov ah, 40h
        mov bx, 1
        mov dx, line
        int 21h
        mov ah, 4Fh
        int 21h
        jmp next
    done:
        mov ah, 4Ch
        int 21h
    dta times 43 db 0
    pattern times 80 db 0
    line times 32 db 0
    )";

struct FindCase {
    const char* name;
    const char* args;  // attribute letter ('A' + attributes), pattern
    const char* output;
    int status;
};
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

const FindCase kFinds[] = {
    {"StarDotStarListsFilesSorted", "A *.*", "A.TXT a 1\r\nB.DAT a 2\r\nC a 3\r\n", 0x12},
    {"ExtensionPattern", "A *.TXT", "A.TXT a 1\r\n", 0x12},
    {"QuestionMarks", "A ?.*", "A.TXT a 1\r\nB.DAT a 2\r\nC a 3\r\n", 0x12},
    {"StarAloneMatchesNamesWithoutExtension", "A *", "C a 3\r\n", 0x12},
    {"DirectoriesWhenAsked", "Q *.*", "A.TXT a 1\r\nB.DAT a 2\r\nC a 3\r\nSUB Q 0\r\n", 0x12},
    {"SubdirectoryHasDotEntries", "Q SUB\\*.*", ". Q 0\r\n.. Q 0\r\nIN.TXT a 4\r\n", 0x12},
    {"NothingMatches", "A *.XYZ", "", 0x12},
    {"MissingPath", "A NOPE\\*.*", "", 0x03},
};

class Find : public testing::TestWithParam<FindCase> {};

TEST_P(Find, ListsWhatMatches) {
    TempDrive d;
    d.com("LIST", kLister);
    fs::create_directory(d.dir() / "SUB");
    d.put("A.TXT", "1");
    d.put("b.dat", "12");
    d.put("C", "123");
    d.put("SUB/IN.TXT", "1234");
    d.put("long_host_name.text", "not a DOS name");
    pcsim::Machine m;
    m.mount_folder('C', d.dir().string());
    auto r = m.run("C:\\LIST.COM", std::string(GetParam().args));
    ASSERT_EQ(r.reason, pcsim::StopReason::exited) << r.error;
    std::string out = r.console_output;
    // The lister is in the folder too: leave its own line out.
    auto own = out.find("LIST.COM");
    if (own != std::string::npos) out.erase(own, out.find('\n', own) + 1 - own);
    EXPECT_EQ(out, GetParam().output);
    EXPECT_EQ(r.exit_status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Kernel, Find, testing::ValuesIn(kFinds),
                         [](const testing::TestParamInfo<FindCase>& i) { return std::string(i.param.name); });

}  // namespace
