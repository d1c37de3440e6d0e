// The filters under DOSBox, a kernel nobody here wrote: the same table of
// runs as in the emulated PC, standard output only (complaints go to the
// screen there).
#include <gtest/gtest.h>

#include "dosbox_runner.h"
#include "filter_cases.h"

using namespace filter_test;
using testutil::DosboxRunner;
using testutil::DosCase;

namespace {

TEST(FiltersUnderDosbox, SameOutputAndStatusAsInTheEmulatedPc) {
    const auto cases = filter_cases();
    DosboxRunner dos;
    for (const char* p : {"FIND", "SORT", "MORE"}) dos.install(p);
    std::vector<DosCase> runs;
    for (const auto& c : cases) {
        // Cases that name the same file give it the same bytes, so one
        // session holds them all.
        for (const auto& [name, bytes] : c.files) dos.put_file(name, bytes);
        runs.push_back({c.program + ".COM" + (c.args.empty() ? "" : " " + c.args), c.input});
    }
    auto out = dos.run(runs);
    ASSERT_EQ(out.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(out[i].output, shown(cases[i], false));
        EXPECT_EQ(out[i].status, cases[i].status);
    }
}

}  // namespace
