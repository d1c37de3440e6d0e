// Runs real-mode programs under DOSBox, headless, as a peer kernel for tests.
//
// Drive C: is a fresh temporary folder that the test fills; the harness's own
// files (batch file, redirected input and output, statuses) live on drive D:
// so they never show among the files a program sees or leaves.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testutil {

struct DosCase {
    std::string command;        // as typed at the prompt, e.g. "ARGENV.COM a \"b c\""
    std::string input;          // bytes of standard input
    bool redirect_output = true;
};

struct DosOutcome {
    std::string output;         // bytes written to standard output
    int status = -1;            // exit status (errorlevel), -1 if unknown
};

class DosboxRunner {
public:
    DosboxRunner();
    ~DosboxRunner();
    DosboxRunner(const DosboxRunner&) = delete;
    DosboxRunner& operator=(const DosboxRunner&) = delete;

    const std::filesystem::path& drive_c() const { return c_; }
    void put_file(const std::string& name, const std::string& bytes) const;
    std::string read_file(const std::string& name) const;
    bool exists(const std::string& name) const;
    // Copies a built program (e.g. "ARGENV") into C:.
    void install(const std::string& program) const;

    // Runs the cases one after another in a single DOSBox session.
    std::vector<DosOutcome> run(const std::vector<DosCase>& cases) const;
    DosOutcome run(const DosCase& one) const { return run(std::vector<DosCase>{one}).at(0); }

private:
    std::filesystem::path root_, c_, d_;
};

// Where the build put NAME.COM.
std::filesystem::path com_path(const std::string& program);
std::string read_bytes(const std::filesystem::path& p);
void write_bytes(const std::filesystem::path& p, const std::string& bytes);

}  // namespace testutil
