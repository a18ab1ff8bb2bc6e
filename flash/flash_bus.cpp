#include "flash/flash_bus.h"

namespace flash {

void CommandQueue::put(uint32_t address, uint16_t value) {
    if (failed_)
        return;
    pending_.push_back({address, value});
    if (pending_.size() >= limit_)
        flush();
}

bool CommandQueue::flush() {
    if (failed_)
        return false;
    if (pending_.empty())
        return true;
    const bool sent = bus_.write(pending_);
    counts_.writes += pending_.size();
    ++counts_.commandFiles;
    pending_.clear();
    failed_ = !sent;
    return sent;
}

bool readBus(BusPort& bus, BusCounts& counts, uint32_t address, uint8_t* out, uint32_t length) {
    ++counts.reads;
    counts.bytesRead += length;
    return bus.read(address, out, length);
}

} // namespace flash
