#include "runner/write_policy.h"

#include "cartridge/cartridge_bus.h"
#include "device/device_facts.h"

#include <cstdio>

namespace {

std::string hex(uint32_t value, int digits) {
    char text[16];
    snprintf(text, sizeof text, "0x%0*X", digits, unsigned(value));
    return text;
}

std::string span(const jobwire::BusRange& range) {
    return hex(range.begin, 6) + "-" + hex(range.end - 1, 6);
}

} // namespace

WritePolicy WritePolicy::forJob(const jobwire::Job& job) {
    WritePolicy policy;
    // An operation outside the enumeration matches no case: it writes
    // nothing.
    bool registers = false;
    switch (jobwire::JobOperation(job.operation)) {
    case jobwire::JobOperation::DumpRom:
        policy.job_ = "a ROM dump";
        registers = true;
        break;
    case jobwire::JobOperation::DumpSave:
        // Also the read that keeps the save before a write, and the read
        // back after it: both are save dumps.
        policy.job_ = "a save dump";
        registers = true;
        break;
    case jobwire::JobOperation::WriteSave:
        policy.job_ = "a save write";
        registers = true;
        if (!job.writeImage.empty()) {
            policy.writesSaveRam_ = true;
            policy.ranges_.push_back(
                {kSaveRamWindow, kSaveRamWindow + uint32_t(job.writeImage.size())});
        }
        break;
    case jobwire::JobOperation::Inspect:
        // The script is only looked at: no dumper, no write at all.
        policy.job_ = "a look at the script";
        break;
    }
    if (registers) {
        policy.ranges_.push_back({kTimeRegistersBegin, kTimeRegistersEnd});
        policy.ranges_.insert(policy.ranges_.end(), job.boardRegisters.begin(),
                              job.boardRegisters.end());
    }
    return policy;
}

bool WritePolicy::allows(uint32_t address) const {
    // The bytes the cycle drives: D15-D0 at an even address, D7-D0 at an
    // odd one.
    const uint64_t first = address;
    const uint64_t end = first + (busWriteCycleAt(address) == BusWriteCycle::Word ? 2 : 1);
    for (const jobwire::BusRange& range : ranges_)
        if (first >= range.begin && end <= range.end)
            return true;
    return false;
}

std::string WritePolicy::refusal(uint32_t address, uint32_t value) const {
    std::string text = "the runner refused the write of " + hex(value & 0xFFFF, 4) + " at " +
                       hex(address, 6) + ": " + job_;
    if (ranges_.empty())
        return text + " writes nothing";
    text += writesSaveRam_ ? " writes only the board's registers and the save RAM it writes ("
                           : " writes only the board's registers (";
    for (size_t i = 0; i < ranges_.size(); ++i)
        text += (i ? ", " : "") + span(ranges_[i]);
    return text + ")";
}
