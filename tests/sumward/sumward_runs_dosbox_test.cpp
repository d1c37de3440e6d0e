// The run table the emulated PC is held to, under DOSBox: the same expected
// bytes, with the typed lines redirected from a file and so not echoed.
#include "dosbox_runner.h"
#include "sumward_runs.h"

#include <gtest/gtest.h>

using namespace sumward_test;
using testutil::DosboxRunner;
using testutil::DosCase;

namespace {

void check(const DosboxRunner& dos, const RunCase& c, const testutil::DosOutcome& out)
{
    SCOPED_TRACE(c.title);
    EXPECT_EQ(out.output, expand(c, false));
    EXPECT_EQ(out.status, c.status);
    for (const auto& [name, bytes] : c.after)
        EXPECT_EQ(dos.read_file(name), bytes) << name;
    for (const auto& name : c.absent_after)
        EXPECT_FALSE(dos.exists(name)) << name;
}

TEST(SumwardRunsDosbox, SameBytesAsInTheEmulatedPc)
{
    // Cases whose files do not meet share one session; a case that starts
    // with a backup on the disk gets a session of its own.
    std::vector<RunCase> shared, alone;
    for (auto& c : run_cases())
        (c.files.count("_SUMWARD.TMP") ? alone : shared).push_back(c);

    {
        DosboxRunner dos;
        dos.install("SUMWARD");
        std::vector<DosCase> runs;
        for (const auto& c : shared) {
            for (const auto& [name, bytes] : c.files)
                dos.put_file(name, bytes);
            runs.push_back({"SUMWARD.COM" + (c.args.empty() ? "" : " " + c.args), input_file(c)});
        }
        auto out = dos.run(runs);
        ASSERT_EQ(out.size(), shared.size());
        for (size_t i = 0; i < shared.size(); ++i)
            check(dos, shared[i], out[i]);
    }
    for (const auto& c : alone) {
        DosboxRunner dos;
        dos.install("SUMWARD");
        for (const auto& [name, bytes] : c.files)
            dos.put_file(name, bytes);
        check(dos, c, dos.run(DosCase{"SUMWARD.COM " + c.args, input_file(c)}));
    }
}

}  // namespace
