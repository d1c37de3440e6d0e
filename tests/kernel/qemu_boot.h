// Boots a hard-disk image on QEMU with the first serial port as the
// console: lines are typed only once the text waited for has appeared, and
// the transcript is what the booted system wrote to the port.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kerneltest {

// The QEMU binary, or empty when it is not installed.
std::string qemu_binary();

class QemuBoot {
public:
    // Starts the machine; `extra` are further QEMU arguments.
    explicit QemuBoot(const std::string& image, const std::vector<std::string>& extra = {});
    ~QemuBoot();
    QemuBoot(const QemuBoot&) = delete;
    QemuBoot& operator=(const QemuBoot&) = delete;

    // Waits until `text` appears in the transcript after what earlier waits
    // consumed; false on the time-out or when the machine stopped.
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Sends the bytes to the serial port as typed.
    void type(const std::string& bytes);
    // Everything the machine wrote, CR LF as sent.
    const std::string& transcript() const { return out_; }
    // The transcript with CR removed, from `from` on.
    std::string lines(size_t from = 0) const;
    size_t mark() const { return seen_; }
    void stop();

private:
    void pump(std::chrono::milliseconds budget);
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string out_;
    size_t seen_ = 0;
};

}  // namespace kerneltest
