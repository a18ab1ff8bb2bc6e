// Reading an image more than once, so that a dirty contact shows instead of
// hiding in the image: the agreement of repeated reads, block by block.
//
// A cartridge read through a dirty contact differs from read to read; a
// clean one never does. So an image that nothing else confirms is read a
// second time (in another block order, so that a fault tied to the order of
// the reads does not repeat itself), the two are compared in 4 KB blocks, and
// only the blocks that differ are read again, one read of each per round,
// until each has agreed with itself: one content read three times, and more
// often than all its other contents together (a majority of the block's
// reads). A block may be read at most a bound of times (both passes
// counted); one that cannot agree within it never agreed, and the image is
// then not trustworthy.
//
// A block that the two passes read the same is taken as read: nothing
// contradicts it, and a third read of every block would make every clean
// dump cost three. Unless the contact is so bad that both passes may well
// have read the same flip: a word flipped alike in both passes happens with
// about the square of the flip rate, over every word of the block. The
// differences between the passes tell the rate; when the blocks they read
// alike then hold a shared flip with a chance above kSharedFlipRisk, every
// block is read a third time (a third pass), and each then needs three equal
// reads like the others.
//
// Plain C++ over cartridge/: the caller does the reading (ReadBlock, or the
// rounds by hand) and this keeps the count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr size_t kReadBlockSize = 4096;
// Equal reads a block needs when its reads differ.
constexpr int kAgreeingReads = 3;
// The most reads of one block (both passes counted), unless the user says.
// Eight gives a block with one bad read in its first two up to six more to
// find three equal ones, and bounds what a hopeless contact costs; more
// reads would give a wrong content more chances to come three times.
constexpr int kDefaultMaxBlockReads = 8;
// The bounds a user may set: 2 (no re-read at all: a block that differs
// never agrees) to 64.
constexpr int kFewestMaxBlockReads = 2;
constexpr int kMostMaxBlockReads = 64;
// The expected number of blocks read alike by both passes yet wrong that an
// image may hold without a third pass: one image in a thousand. (The header
// checksum then still sees a single flipped bit outside the first 512 bytes.)
constexpr double kSharedFlipRisk = 1e-3;

// --reads auto|1|2: read as often as needed, once, or twice at least.
enum class ReadsChoice { Auto, One, Two };
// "auto", "1" or "2"; false (and out unchanged) for anything else.
bool parseReadsChoice(const std::string& text, ReadsChoice* out);
const char* readsChoiceName(ReadsChoice choice);

// How many whole passes a ROM dump takes before the re-reads: 1 when the
// user says so, or (auto) when a database or DAT confirms the first read;
// else 2.
int romPasses(ReadsChoice choice, bool confirmed);
// The same for a save dump: auto reads a second time when the first read is
// not all one value (a blank or missing save gains nothing from another; a
// bad read would not be all one value).
int savePasses(ReadsChoice choice, const uint8_t* save, size_t size);

// The blocks of an image of size bytes: 4 KB each, the last one shorter
// when size is not a multiple of 4 KB.
size_t readBlockCount(size_t size);
size_t readBlockLength(size_t size, size_t block);
// The order of the second pass: the blocks backwards.
std::vector<size_t> secondPassOrder(size_t blockCount);

// The rule, on the counts of a block's distinct contents (how many reads
// gave each; the block's reads are their sum). Which content the block
// agrees on: one read kAgreeingReads times or more, and either by more than
// half of the reads or with every other content read once at most (noise
// that never repeated); -1 for none.
int agreedContent(const std::vector<int>& counts);
// Whether the block can still agree within maxReads reads: some content seen
// so far, or one not seen yet, could reach the rule if every read left gave
// it.
bool canStillAgree(const std::vector<int>& counts, int maxReads);

// The reads of one block: its distinct contents in the order first read,
// and how many reads gave each.
struct BlockReads {
    std::vector<std::vector<uint8_t>> contents;
    std::vector<int> counts;
    int reads() const;
    void add(const uint8_t* data, size_t length);
    // Bit by bit, the value most reads gave; the first read breaks a tie.
    std::vector<uint8_t> bitwiseMajority() const;
};

enum class BlockState {
    Equal,    // every read of it the same: both passes (and the third)
    Waiting,  // read it again: its reads differ and it may still agree, or
              // the third pass has not read it yet
    Settled,  // its reads differed, then agreed
    Unstable, // its reads differed and never agreed within the bound
};

// What the reads of an image came to.
struct ReadsSummary {
    int passes = 1;      // whole reads of the image: 1, 2, or 3 with a third pass
    size_t blocks = 0;   // 4 KB blocks in the image
    size_t differed = 0; // blocks whose reads differed
    size_t settled = 0;  // of those, the ones that agreed when read again
    size_t unstable = 0; // ... the ones that never agreed (or were left waiting)
    size_t rereads = 0;  // block reads after the passes
    // An image with a block that never agreed is never good.
    bool trustworthy() const { return unstable == 0; }
};

// The lines after the verdict lines: none for one pass; "Reads: 2, all
// equal." or "Reads: 2; 37 blocks differed and were re-read until stable
// (112 reads of 4 KB)." and "Unstable: 9 blocks never agreed; the image is
// not trustworthy." (one block, one read: the singular; "Reads: 3" after a
// third pass).
std::vector<std::string> readsLines(const ReadsSummary& summary);

// One image's reads: the first pass, the second, then rounds of re-reads.
class ReadAgreement {
  public:
    // first: the image as the first pass read it. maxBlockReads is held
    // within kFewestMaxBlockReads..kMostMaxBlockReads.
    explicit ReadAgreement(std::vector<uint8_t> first, int maxBlockReads = kDefaultMaxBlockReads);

    // The second pass, whole (read in secondPassOrder). False, and nothing
    // changes, when its size is not the first's or it was given already.
    // It decides whether a third pass is needed.
    bool addSecondPass(const uint8_t* image, size_t size);
    // The chance-weighted count of blocks both passes read alike that hold a
    // flip they share, by the flip rate the differences between them show
    // (one more differing word than seen, to lean to caution): blocks read
    // alike x words in a block x rate squared. 0 before the second pass.
    double sharedFlipRisk() const { return sharedFlipRisk_; }
    bool thirdPass() const { return thirdPass_; }

    // The blocks to read once more in this round, in the order to read
    // them (forwards, then backwards, and so on); empty once no block is
    // Waiting. Each call is a new round; with a third pass the first round
    // is that pass, every block in it.
    std::vector<size_t> nextRound();
    // One more read of a Waiting block, of readBlockLength bytes. False, and
    // nothing changes, for a block that is not Waiting or a wrong length.
    bool addRead(size_t block, const uint8_t* data, size_t length);

    bool done() const { return waiting_ == 0; }
    size_t size() const { return image_.size(); }
    size_t blockCount() const { return states_.size(); }
    int maxBlockReads() const { return maxReads_; }
    int passes() const { return passes_ + (thirdPass_ ? 1 : 0); }
    BlockState state(size_t block) const { return states_[block]; }
    // The reads of a block, for one the passes read differently or that a
    // third pass reads; null for the others.
    const BlockReads* readsOf(size_t block) const;

    // The image made of the agreed blocks. A block still Waiting holds its
    // first read; an Unstable one the bitwise majority of its reads, the
    // best guess there is (the image is not trustworthy then).
    const std::vector<uint8_t>& image() const { return image_; }
    ReadsSummary summary() const;

  private:
    void decide(size_t block);

    std::vector<uint8_t> image_;
    int maxReads_;
    int passes_ = 1;
    std::vector<BlockState> states_;
    std::vector<int> readsIndex_; // block -> reads_, -1 for Equal blocks
    std::vector<BlockReads> reads_;
    size_t waiting_ = 0;
    size_t rereads_ = 0;
    unsigned rounds_ = 0;
    bool thirdPass_ = false;
    double sharedFlipRisk_ = 0;
};

// Reads length bytes of the image from offset into out, as the first pass
// read them (the same board state); false when the device failed.
using ReadBlock = std::function<bool(size_t offset, uint8_t* out, size_t length)>;

// Makes the second pass through readBlock, block by block in
// secondPassOrder. False when a read failed (the agreement is then
// unchanged).
bool readSecondPass(ReadAgreement& agreement, const ReadBlock& readBlock);
// Plays the rounds of re-reads until done. False when a read failed (the
// blocks left are still Waiting, and count as never agreed).
bool playRereads(ReadAgreement& agreement, const ReadBlock& readBlock);
