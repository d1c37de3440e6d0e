// The stream layer of the target library, run under DOSBox.
#include <gtest/gtest.h>
#include "dosbox_runner.h"

TEST(StdioUnderDosbox, StreamsBehaveAsTheProgramsExpect)
{
    testutil::DosboxRunner dos;
    dos.install("STDIOTST");
    auto r = dos.run(testutil::DosCase{"STDIOTST.COM", ""});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output,
              "raw: 61 62 0D 0A 63 64 0D 0A eof=1\r\n"
              "line1=ab\r\n"
              "tell=4\r\n"
              "line2=cd\r\n"
              "more=0 eof=1\r\n"
              "text: 78 0A 79 0D 7A eof=1\r\n"
              "split=513 0A 61\r\n"
              "after=two\r\n"
              "update: 6F 6E 65 21 21 74 77 6F 0D 0A 74 68 72 65 65 0D 0A eof=1\r\n"
              "append: 0A 34 0D 0A eof=1\r\n"
              "bin=1500 same=1 at=1000 eof=1\r\n"
              "missing=0 errno=2\r\n"
              "remove=0 again=-1\r\n"
              "[   42|-7   |00013|beef|BEEF|05|abc|Q|%|4000000000|-2147483648|      hi|x  ]\r\n");
    EXPECT_EQ(dos.read_file("T1.TXT"), "ab\r\ncd\r\n");
}
