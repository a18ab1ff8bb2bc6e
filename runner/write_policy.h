// Which bus writes a job's board script may make.
//
// A board script is untrusted, and cartridge memory is the user's: a script
// that switches the save RAM on during a ROM dump, writes zeros over it and
// then dumps honestly would erase a save behind the user's back, and the
// sandbox, which keeps the user's files safe, does not see it. So the runner
// asks this policy about every cpu_write before it sends anything:
//
//   - a job that only reads (a ROM dump, a save dump, the read that keeps a
//     save before a write and the read back after it, a look at a script)
//     may write the board's registers and nothing else: the /TIME range
//     0xA13000-0xA130FF (device_facts.h), where boards keep their bank and
//     save RAM switches, and the ranges the board's row declares;
//   - a save write may also write the save RAM window it writes, from
//     0x200000 for the size of its image, and nothing past it.
//
// The policy follows from the job's operation, in one switch without a
// default: a new job kind does not build until it has a policy here. Chip
// engines (EEPROM, flash) run in the program on its own session, not in the
// runner, and need none. Addresses are compared as the script gave them:
// an address with bits above the bus (which a 24-bit bus could alias to
// save RAM) lies in no range and is refused.
#pragma once

#include "runner/job_wire.h"

#include <cstdint>
#include <string>
#include <vector>

class WritePolicy {
  public:
    // The policy of a job, from its operation, its image (a save write's
    // window) and the board's declared registers. An operation the runner
    // does not know may write nothing.
    static WritePolicy forJob(const jobwire::Job& job);

    // True when a bus write at address may be sent: every byte its cycle
    // drives (two at an even address, one at an odd one; device_facts.h)
    // lies in one of the ranges the job may write.
    bool allows(uint32_t address) const;

    // The one line that says what was refused and why, for the job's end:
    // "the runner refused the write of 0x0000 at 0x200000: a ROM dump writes
    // only the board's registers (0xA13000-0xA130FF)".
    std::string refusal(uint32_t address, uint32_t value) const;

    const std::vector<jobwire::BusRange>& ranges() const { return ranges_; }

  private:
    const char* job_ = "this job"; // "a ROM dump", for the refusal
    bool writesSaveRam_ = false;
    std::vector<jobwire::BusRange> ranges_;
};
