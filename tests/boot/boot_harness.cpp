// The boot harness: each machine is a child process whose serial line is a
// pipe pair (pcsim, QEMU: standard input and output) or a TCP socket
// (Bochs: com1 as a socket server); one loop types and collects for all.
#include "boot_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace boottest {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kBochsBios = "/usr/share/bochs/BIOS-bochs-latest";
constexpr const char* kBochsVgaBios = "/usr/share/bochs/VGABIOS-lgpl-latest";
// Hard-disk images are whole cylinders of 16 heads x 63 sectors.
constexpr uint64_t kCylinderBytes = 16 * 63 * 512;

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        fs::path candidate = fs::path(p.substr(start, end - start)) / program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

std::string pcsim_binary() { return std::string(PCSIM_BIN_DIR) + "/pcsim"; }

// A folder of the machine's own: the images' copies, its configuration, logs.
class WorkDir {
public:
    WorkDir() {
        std::string pattern = (fs::temp_directory_path() / "boottest-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~WorkDir() {
        std::error_code ec;
        if (!std::getenv("KEEP_BOOT_DIRS")) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A started machine: its process and the two ends of its serial line.
struct Running {
    pid_t pid = -1;
    int from = -1;  // what the machine sends
    int to = -1;    // what it receives
};

pid_t spawn(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd, bool term) {
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        for (int fd = 3; fd < 256; ++fd) close(fd);
        if (term) setenv("TERM", "xterm", 1);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// A machine whose serial line is its standard input and output.
Running start_on_pipes(const std::vector<std::string>& argv, const fs::path& log) {
    int in[2], out[2];
    if (pipe(in) || pipe(out)) throw std::runtime_error("pipe failed");
    int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Running r;
    r.pid = spawn(argv, in[0], out[1], err, false);
    close(in[0]);
    close(out[1]);
    close(err);
    r.from = out[0];
    r.to = in[1];
    return r;
}

uint16_t free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) || getsockname(s, reinterpret_cast<sockaddr*>(&a), &len)) {
        close(s);
        throw std::runtime_error("no free TCP port");
    }
    close(s);
    return ntohs(a.sin_port);
}

std::string bochs_disk(const char* place, const fs::path& image) {
    uint64_t size = fs::file_size(image);
    if (size == 0 || size % kCylinderBytes)
        throw std::runtime_error(image.string() + " is not a whole number of 16 x 63 x 512-byte cylinders");
    return std::string(place) + ": type=disk, path=" + image.string() + ", mode=flat, cylinders=" +
           std::to_string(size / kCylinderBytes) + ", heads=16, spt=63\n";
}

// Bochs with its BIOS: com1 a socket server on the loopback, which the
// harness connects to; the term display on a log file, nothing on a screen.
Running start_bochs(const WorkDir& dir, const std::vector<fs::path>& disks, Clock::time_point deadline,
                    std::string& failure) {
    uint16_t port = free_port();
    std::ofstream rc(dir.path() / "bochsrc");
    rc << "megs: 16\n"
       << "romimage: file=" << kBochsBios << "\n"
       << "vgaromimage: file=" << kBochsVgaBios << "\n"
       << "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n"
       << bochs_disk("ata0-master", disks[0]);
    if (disks.size() > 1) rc << bochs_disk("ata0-slave", disks[1]);
    rc << "boot: disk\n"
       << "com1: enabled=1, mode=socket-server, dev=127.0.0.1:" << port << "\n"
       << "display_library: term\n"
       << "clock: sync=none, time0=local\n"
       << "log: " << (dir.path() / "bochs.log").string() << "\n"
       << "panic: action=fatal\n";
    rc.close();
    // Its debugger stops before the first instruction until told to go on.
    std::ofstream(dir.path() / "go") << "c\n";
    int null_in = open("/dev/null", O_RDONLY);
    int out = open((dir.path() / "bochs.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Running r;
    r.pid = spawn({"bochs-bin", "-q", "-f", (dir.path() / "bochsrc").string(), "-rc", (dir.path() / "go").string()},
                  null_in, out, out, true);
    close(null_in);
    close(out);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    while (Clock::now() < deadline) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            r.from = r.to = s;
            return r;
        }
        close(s);
        if (waitpid(r.pid, nullptr, WNOHANG) == r.pid) {
            r.pid = -1;
            failure = "bochs ended before its serial port took a connection (see its log)";
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    failure = "bochs's serial port took no connection before the time-out";
    return r;
}

void stop(Running& r) {
    if (r.pid > 0) {
        kill(r.pid, SIGKILL);  // Bochs with the term display ignores SIGTERM
        waitpid(r.pid, nullptr, 0);
    }
    if (r.from >= 0) close(r.from);
    if (r.to >= 0 && r.to != r.from) close(r.to);
    r = Running{};
}

bool write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

const char* pc_name(Pc pc) {
    switch (pc) {
    case Pc::pcsim: return "pcsim";
    case Pc::qemu: return "QEMU";
    case Pc::bochs: return "Bochs";
    }
    return "?";
}

std::string missing_machine(Pc pc) {
    switch (pc) {
    case Pc::pcsim:
        return access(pcsim_binary().c_str(), X_OK) == 0 ? "" : pcsim_binary() + " is not built";
    case Pc::qemu:
        return on_path("qemu-system-i386") ? "" : "qemu-system-i386 is not installed (package qemu-system-x86)";
    case Pc::bochs:
        if (!on_path("bochs-bin")) return "bochs-bin is not installed (package bochs)";
        if (access(kBochsBios, R_OK)) return std::string(kBochsBios) + " is missing (package bochsbios)";
        if (access(kBochsVgaBios, R_OK)) return std::string(kBochsVgaBios) + " is missing (package vgabios)";
        if (!fs::exists("/usr/lib/x86_64-linux-gnu/bochs/plugins/libbx_term_gui.so") &&
            !fs::exists("/usr/lib/bochs/plugins/libbx_term_gui.so"))
            return "Bochs's term display is not installed (package bochs-term)";
        return "";
    }
    return "unknown machine";
}

BootTranscript boot(Pc pc, const BootPlan& plan) {
    signal(SIGPIPE, SIG_IGN);  // a machine that has gone must not end the test
    BootTranscript t;
    auto begin = Clock::now();
    auto deadline = begin + std::chrono::milliseconds(int64_t(plan.timeout_seconds * 1000));
    WorkDir dir;
    std::vector<fs::path> disks;
    for (const std::string& image : {plan.image}) disks.push_back(image);
    for (const std::string& s : plan.slaves) disks.push_back(s);
    for (auto& d : disks) {
        fs::path copy = dir.path() / d.filename();
        fs::copy_file(d, copy, fs::copy_options::overwrite_existing);
        d = copy;
    }

    Running m;
    switch (pc) {
    case Pc::pcsim: {
        std::vector<std::string> argv{pcsim_binary(), "--boot-disk", disks[0].string()};
        if (disks.size() > 1) argv.insert(argv.end(), {"--hdd", "0:1=" + disks[1].string()});
        m = start_on_pipes(argv, dir.path() / "pcsim.log");
        break;
    }
    case Pc::qemu: {
        std::vector<std::string> argv{"qemu-system-i386", "-m", "16", "-display", "none", "-no-reboot",
                                      "-monitor", "none", "-serial", "stdio", "-boot", "c"};
        for (size_t i = 0; i < disks.size(); ++i)
            argv.insert(argv.end(), {"-drive", "file=" + disks[i].string() + ",format=raw,if=ide,index=" + std::to_string(i)});
        m = start_on_pipes(argv, dir.path() / "qemu.log");
        break;
    }
    case Pc::bochs:
        m = start_bochs(dir, disks, deadline, t.failure);
        if (m.from < 0) {
            stop(m);
            return t;
        }
        break;
    }

    size_t step = 0, search_from = 0;
    bool ended = false;
    for (;;) {
        // Type what the transcript now allows; then the marker.
        while (step < plan.steps.size()) {
            size_t at = t.text.find(plan.steps[step].wait_for, search_from);
            if (at == std::string::npos) break;
            search_from = at + plan.steps[step].wait_for.size();
            if (!write_all(m.to, plan.steps[step].line + "\r")) break;
            ++step;
        }
        if (step == plan.steps.size() && !plan.marker.empty() && t.text.find(plan.marker, search_from) != std::string::npos) {
            t.finished = true;
            break;
        }
        auto now = Clock::now();
        if (ended || now >= deadline) break;
        pollfd p{m.from, POLLIN, 0};
        int wait_ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
        if (poll(&p, 1, wait_ms) <= 0) continue;
        char buf[4096];
        ssize_t n = read(m.from, buf, sizeof buf);
        if (n <= 0) {
            ended = true;  // the machine has gone (pcsim ends when it halts)
            continue;
        }
        t.text.append(buf, size_t(n));
        if (t.first_line_seconds < 0 && t.text.find('\n') != std::string::npos)
            t.first_line_seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    }
    t.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    stop(m);
    if (!t.finished) {
        std::string why = ended ? "the machine ended" : "the time-out";
        if (step < plan.steps.size())
            t.failure = why + " came before \"" + plan.steps[step].wait_for + "\" (step " + std::to_string(step + 1) + ")";
        else if (plan.marker.empty())
            t.finished = true;
        else
            t.failure = why + " came before the marker \"" + plan.marker + "\"";
    }
    return t;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        start = end + 1;
    }
    return out;
}

}  // namespace boottest
