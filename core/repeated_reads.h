// A dump read more than once, as a job does it: what nothing confirms is
// read a second time (in another order), and the blocks that differ again
// until they agree (reads/read_agreement.h). The reads after the first come
// from the runner that made it, which sets the board as the script had it
// for each range (RunnerRereads), or, when it cannot, from the script run
// again whole: every pass and every round of re-reads is one run then.
#pragma once

#include "cartridge/save_layout.h"
#include "core/job_steps.h"
#include "reads/read_agreement.h"

#include <QCoreApplication>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// Where the reads after the first come from.
class ImageReads {
  public:
    using Got = std::function<void(size_t block, const uint8_t* bytes, size_t length)>;
    virtual ~ImageReads() = default;
    // The whole image once more, in another order than the first read's.
    // False when a read failed (the step said why).
    virtual bool pass(std::vector<uint8_t>* image) = 0;
    // Each of blocks (kReadBlockSize bytes, the last one perhaps shorter)
    // once more, handed to got in the order given.
    virtual bool blocks(const std::vector<size_t>& blocks, const Got& got) = 0;
};

// Through the runner, while it waits after the script: the second pass in
// pieces of 128 KB from the end of the image to its start, and blocks next
// to each other in one read.
class ReplayedReads : public ImageReads {
  public:
    static constexpr uint32_t kPiece = 128 << 10;
    ReplayedReads(JobContext& context, RunnerRereads& rereads, size_t size)
        : context_(context), rereads_(rereads), size_(size) {}
    bool pass(std::vector<uint8_t>* image) override;
    bool blocks(const std::vector<size_t>& blocks, const Got& got) override;

  private:
    JobContext& context_;
    RunnerRereads& rereads_;
    size_t size_;
};

// By running the script again, whole, on the job's dumper. One run serves
// a round of blocks; a block asked for again takes a new run.
class ScriptReruns : public ImageReads {
  public:
    ScriptReruns(JobContext& context, const DumpJob& job, jobwire::JobOperation operation,
                 ScriptStep::Role role, uint32_t size)
        : context_(context), job_(job), operation_(operation), role_(role), size_(size) {}
    bool pass(std::vector<uint8_t>* image) override;
    bool blocks(const std::vector<size_t>& blocks, const Got& got) override;

  private:
    bool run(std::vector<uint8_t>* image);

    JobContext& context_;
    DumpJob job_;
    jobwire::JobOperation operation_;
    ScriptStep::Role role_;
    uint32_t size_;
    std::vector<uint8_t> current_;
    std::vector<bool> served_; // the blocks current_ has given
};

// The reads the agreement needs: its second pass, then rounds of re-reads
// until every block agreed or cannot. With lanes, only the bytes on those
// lanes count: the others of every read are taken from the first (a save
// chip on one lane leaves the other floating). False when a read failed.
bool readUntilAgreed(ReadAgreement& agreement, ImageReads& reads,
                     const std::optional<SaveLanes>& lanes = std::nullopt);

// A read of blocks through reads, for confirmReadBack (reads/read_back.h),
// with the bytes off lanes taken from first.
ReadBlock blockReader(ImageReads& reads, const std::vector<uint8_t>& first,
                      const std::optional<SaveLanes>& lanes);

// The reads of one dump step after its first, set on the step: once the
// first read is in, passesFor says how many whole reads it takes (1: no
// more), and the second pass and the re-reads are made through the runner
// while it waits; a runner that cannot leaves them to finish(), after the
// step, by running the script again.
class RepeatedReads {
    Q_DECLARE_TR_FUNCTIONS(FamicomThread)
  public:
    using PassesFor = std::function<int(const uint8_t* image, size_t size)>;
    RepeatedReads(JobContext& context, const DumpJob& job, jobwire::JobOperation operation,
                  ScriptStep::Role role, const ImageSink& first, PassesFor passesFor,
                  std::optional<SaveLanes> lanes = std::nullopt);
    // The step's reads go on here when its script succeeds.
    void attach(ScriptStep& step);
    // After a step that succeeded: the reads the runner left, if any.
    // False when one failed (the reason is said).
    bool finish();
    // The agreement of the reads; null when the first read was the only one.
    const ReadAgreement* agreement() const { return agreement_ ? &*agreement_ : nullptr; }
    // What the reads came to: one pass when there was no other.
    ReadsSummary summary() const;

  private:
    void begin(RunnerRereads* rereads);

    JobContext& context_;
    const DumpJob& job_;
    jobwire::JobOperation operation_;
    ScriptStep::Role role_;
    const ImageSink& first_;
    PassesFor passesFor_;
    std::optional<SaveLanes> lanes_;
    std::optional<ReadAgreement> agreement_;
    bool left_ = false; // the runner could not: finish() runs the script again
    bool ok_ = true;
};
