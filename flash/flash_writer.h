// Writing a ROM onto a flash cartridge: the engine a write job drives.
//
//   FlashWriter writer(bus);                 // a BusPort on the job's session
//   FlashIdentity flash;
//   writer.identify(&flash);                 // Done, NoChip, DeviceFailed
//   std::vector<uint8_t> old;
//   writer.read(flash, planExtent(flash, rom.size()), &old);   // keep it first
//   WritePlan plan;
//   WriteReport report;
//   writer.plan(flash, old, rom, &plan, &report);   // refusals before any write
//   writer.write(flash, plan, &report);      // erase, program, verify, fix once
//   puts(reportText(report).c_str());        // "ROM written and verified (...)."
//
// Every step returns an Outcome and fills the report; none writes a
// cartridge word before plan() said Done. write() ends with a read-back of
// everything the plan covers and re-programs the sectors that differ, once.
// Progress goes to a callback as (stage, done, total); a stop check is asked
// between sectors, and the report then says which sectors are new, old or
// erased.
#pragma once

#include "device/bus_port.h"
#include "flash/flash_detect.h"
#include "flash/flash_plan.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace flash {

enum class Outcome {
    Done,               // the step succeeded; for write(): ROM written and verified
    NoChip,             // no flash chip answers (report.detail names the IDs read)
    EmptyFile,          // nothing to write
    FileTooLarge,       // the file is larger than the flash
    SectorProtected,    // a sector the file changes is protected
    OldContentsMissing, // plan() was given less than planExtent bytes of old contents
    DeviceFailed,       // the dumper stopped taking command files or answering reads
    Stopped,            // the stop check asked, between two sectors
    VerifyFailed,       // a word still differs after the fix pass
};
const char* outcomeName(Outcome outcome);

// Where a sector of the plan stands.
enum class SectorState {
    Old,     // as it was
    Erased,  // erased, nothing programmed yet
    Partial, // partly erased or programmed
    New,     // holds what the plan wants (checked when the write ended)
};

// What the chip said about a sector that went wrong.
enum class SectorFault {
    None,
    EraseTimedOut,   // DQ5: past the chip's own limit
    EraseFailed,     // status error, or the chip returned to reading the old data
    NotBlank,        // erased, but the blank check found a word not 0xFFFF
    ProgramTimedOut, // DQ5
    ProgramFailed,   // status error, or the word did not take
    NoAnswer,        // still busy long past the chip's maximum time
};

struct Difference {
    bool found = false;
    uint32_t address = 0;
    uint16_t expected = 0; // what the plan wants there
    uint16_t actual = 0;   // what the flash reads
    size_t sector = 0;     // index in FlashIdentity::sectors
    bool inFile = true;    // false: past the file's end, where the old contents stay
};

struct WriteReport {
    Outcome outcome = Outcome::Done;
    uint32_t romSize = 0;
    size_t sectorsTotal = 0;     // K: the sectors the file reaches
    size_t sectorsRewritten = 0; // M: those erased or programmed
    // Per sector of the plan (in plan order, WritePlan::sectors).
    std::vector<size_t> sectors;     // index in FlashIdentity::sectors
    std::vector<uint32_t> addresses; // bus address and size of each
    std::vector<uint32_t> sizes;
    std::vector<SectorState> states;
    std::vector<SectorFault> faults;
    std::vector<size_t> fixPass; // plan positions re-programmed once
    Difference first;            // after the fix pass
    size_t stoppedAt = 0;        // plan position where work stopped
    std::string detail;          // refusals: what was found
};

enum class Stage { Identify, Read, Erase, Program, Verify, Fix };
const char* stageName(Stage stage);
using Progress = std::function<void(Stage stage, uint64_t done, uint64_t total)>;
using StopCheck = std::function<bool()>;

// The engine's time, so that a test can stand in for the clock.
struct FlashTime {
    std::function<uint64_t()> nowMicros;
    std::function<void(uint64_t micros)> sleepMicros;
};
FlashTime systemTime();

struct FlashOptions {
    PlanOptions plan;
    // Blocks a command file carries at most (512 bytes each): progress and
    // memory stay bounded on long programs.
    size_t writesPerFile = 2048;
    // Switch save RAM mapped over the ROM off before identifying.
    bool switchSaveRamOff = true;
};

class FlashWriter {
  public:
    explicit FlashWriter(BusPort& bus, FlashOptions options = {}, FlashTime time = systemTime());

    void setProgress(Progress progress) { progress_ = std::move(progress); }
    void setStopCheck(StopCheck stop) { stop_ = std::move(stop); }

    // Reset, CFI, autoselect; chips at 0 and 0x200000; protection. Done,
    // NoChip (identity->noChip says what was read) or DeviceFailed. The
    // cartridge's memory is not written.
    Outcome identify(FlashIdentity* identity);
    // What the flash holds now, bytes 0..length (for the kept copy and the
    // plan). Done or DeviceFailed.
    Outcome read(const FlashIdentity& identity, uint32_t length, std::vector<uint8_t>* contents);
    // Decides the write, and refuses before any write: EmptyFile,
    // FileTooLarge, OldContentsMissing, SectorProtected; else Done.
    Outcome plan(const FlashIdentity& identity, const std::vector<uint8_t>& old,
                 const std::vector<uint8_t>& rom, WritePlan* plan, WriteReport* report) const;
    // Carries the plan out, verifies, re-programs the sectors that differ
    // once, verifies them again. Done, VerifyFailed, Stopped, DeviceFailed.
    Outcome write(const FlashIdentity& identity, const WritePlan& plan, WriteReport* report);
    // Reads back everything the plan covers and compares. Done,
    // VerifyFailed (report->first) or DeviceFailed.
    Outcome verify(const FlashIdentity& identity, const WritePlan& plan, WriteReport* report);

    // All of it: identify, read, plan, write. *old receives what the flash
    // held before (when it was read).
    Outcome writeRom(const std::vector<uint8_t>& rom, FlashIdentity* identity,
                     std::vector<uint8_t>* old, WriteReport* report);

    const BusCounts& counts() const { return counts_; }

  private:
    enum class Run { Ok, ChipFailed, DeviceFailed };
    enum class Poll { Done, TimedOut, Failed, NoAnswer, DeviceFailed };

    Run runSector(CommandQueue& queue, const FlashIdentity& identity, const WritePlan& plan,
                  size_t position, SectorAction action, ProgramMode mode, const uint8_t* current,
                  bool careful, WriteReport* report);
    Poll poll(const ChipFound& chip, bool crossed, uint32_t word, uint16_t expected, bool erase,
              uint64_t typicalUs, uint64_t maxUs);
    bool readArrays(CommandQueue& queue, const FlashIdentity& identity);
    bool readRange(uint32_t address, uint32_t length, uint8_t* out, Stage stage, uint64_t done,
                   uint64_t total);
    // Reads the sectors at these plan positions back and compares them with
    // the plan; marks them New or Partial. False on a device failure.
    bool checkSectors(const FlashIdentity& identity, const WritePlan& plan,
                      const std::vector<size_t>& positions, WriteReport* report,
                      std::vector<size_t>* differing, std::vector<uint8_t>* readBack);
    void tell(Stage stage, uint64_t done, uint64_t total) {
        if (progress_)
            progress_(stage, done, total);
    }

    BusPort& bus_;
    FlashOptions options_;
    FlashTime time_;
    Progress progress_;
    StopCheck stop_;
    BusCounts counts_;
    uint64_t programDone_ = 0, programTotal_ = 0;
};

// The one line a write ends with: "ROM written and verified (N bytes, M of
// K sectors rewritten)." or the first difference with its address, or what
// stopped it and which sectors are new, old or erased.
std::string reportText(const WriteReport& report);
// Which sectors are new, erased, partly written and old, as ranges.
std::string sectorRecord(const WriteReport& report);
// For Info's "Flash:" line: chip, size, sectors, protected sectors.
std::string flashSummary(const FlashIdentity& identity);

} // namespace flash
