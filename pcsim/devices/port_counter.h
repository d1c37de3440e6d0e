// Per-port access counts, kept by every device model so benchmarks and
// traces can say how many port accesses an operation cost.
#pragma once

#include <cstdint>
#include <map>

namespace pcsim {

struct PortCount {
    uint64_t reads = 0;
    uint64_t writes = 0;
};

class PortCounter {
public:
    void count_read(uint16_t port) { counts_[port].reads++; }
    void count_write(uint16_t port) { counts_[port].writes++; }
    const std::map<uint16_t, PortCount>& counts() const { return counts_; }
    PortCount at(uint16_t port) const {
        auto it = counts_.find(port);
        return it == counts_.end() ? PortCount{} : it->second;
    }
    void clear() { counts_.clear(); }

private:
    std::map<uint16_t, PortCount> counts_;
};

}  // namespace pcsim
