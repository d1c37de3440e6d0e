// QEMU as a child process: its standard input and output are COM1.
#include "qemu_boot.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace kerneltest {

std::string qemu_binary()
{
    for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
        std::string p = std::string(dir) + "/qemu-system-i386";
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return {};
}

QemuBoot::QemuBoot(const std::string& image, const std::vector<std::string>& extra)
{
    std::string qemu = qemu_binary();
    if (qemu.empty())
        throw std::runtime_error("qemu-system-i386 not installed");
    int in[2], out[2];
    if (pipe(in) || pipe(out))
        throw std::runtime_error("pipe");
    std::vector<std::string> args = {qemu, "-m", "16", "-display", "none", "-no-reboot", "-monitor", "none",
                                     "-serial", "stdio", "-snapshot", "-drive",
                                     "file=" + image + ",format=raw,if=ide,index=0", "-boot", "c"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(in[1]);
        close(out[0]);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
}

QemuBoot::~QemuBoot() { stop(); }

void QemuBoot::stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (to_ >= 0)
        close(to_);
    if (from_ >= 0)
        close(from_);
    to_ = from_ = -1;
}

void QemuBoot::pump(std::chrono::milliseconds budget)
{
    if (from_ < 0)
        return;
    pollfd p{from_, POLLIN, 0};
    if (poll(&p, 1, int(budget.count())) <= 0)
        return;
    char buf[4096];
    ssize_t n = read(from_, buf, sizeof buf);
    if (n <= 0) {
        close(from_);
        from_ = -1;
        return;
    }
    out_.append(buf, size_t(n));
}

bool QemuBoot::wait_for(const std::string& text, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        size_t at = out_.find(text, seen_);
        if (at != std::string::npos) {
            seen_ = at + text.size();
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || from_ < 0)
            return false;
        pump(std::min(left, std::chrono::milliseconds(100)));
    }
}

void QemuBoot::type(const std::string& bytes)
{
    // One byte at a time with a pause, as a person at the port would: the
    // UART holds only what its FIFO takes.
    for (char c : bytes) {
        if (write(to_, &c, 1) != 1)
            return;
        pump(std::chrono::milliseconds(2));
    }
}

std::string QemuBoot::lines(size_t from) const
{
    std::string s;
    for (size_t i = from; i < out_.size(); ++i)
        if (out_[i] != '\r')
            s += out_[i];
    return s;
}

}  // namespace kerneltest
