// The platform layer's trampolines and far-memory helpers on a real kernel.
#include <gtest/gtest.h>
#include "dosbox_runner.h"

TEST(PlatformUnderDosbox, TrampolinesCarryRegistersAndCarryBothWays)
{
    testutil::DosboxRunner dos;
    dos.install("TSTPLAT");
    auto r = dos.run(testutil::DosCase{"TSTPLAT.COM", ""});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output,
              "isr ax=1200 cf=0 cx_is_ds=1 dx=1234 si=5678 es=0\r\n"
              "isr ax=1201 cf=1 cx_is_ds=1 dx=1234 si=5678 es=0\r\n"
              "far eax=3000003 edi=FFFFFFF0 cf=1 ds=0 in_untouched=1\r\n"
              "version_major_nonzero=1\r\n"
              "far mem CAFEBABE 1122 33 near BE\r\n"
              "copy 9 8 7 6\r\n"
              "psp_is_cs=1\r\n"
              "vector60=1\r\n");
}
