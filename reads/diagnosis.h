// What the reads of a dump say about the contacts, one line each, and only
// when the evidence says so:
//
//   "data line D5 reads unreliably: clean the contacts"
//   "address line A17 may not make contact"
//   "nothing answers from 0x180000: a chip may not be selected"
//
// A flaky data line shows in the differences between reads: the bits that
// differ gather on its line. An address line that does not make contact and
// a chip that is not selected read the same every time: they show in the
// image, where the header says it cannot be what the cartridge holds.
#pragma once

#include "reads/read_agreement.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int kDataLineCount = 16;
constexpr int kHighestAddressLine = 21; // A21: the top of the 4 MB cartridge space

// How the bytes of an image sit on the 16-bit bus: a ROM or a save's bus
// image as addresses do (even bytes on D15-D8, odd on D7-D0), or a packed
// save with every byte on one lane.
enum class BusLanes { Word, Low, High };

// The bits in which the reads of the blocks that differed depart from the
// block the image holds, by data line (each read counted).
struct DataLineCounts {
    uint64_t bits[kDataLineCount] = {};
    uint64_t total() const;
};
DataLineCounts dataLineCounts(const ReadAgreement& reads, BusLanes lanes);

// The chance that a fault that strikes the 16 lines alike puts at least
// onLine of total differing bits on one given line: P(Bin(total, 1/16) >=
// onLine).
double evenSpreadChance(uint64_t total, uint64_t onLine);

// The lines the counts point to, lowest first. A line is named when
//   - at least 8 differing bits are on it: a stray glitch or two is not a
//     dirty contact;
//   - it holds a quarter of all differing bits or more: a contact flips
//     its own line only, so its line dominates (up to four dirty lines at
//     once are each still named), while faults that strike every line (an
//     address fault, marginal timing) spread over sixteen, however many
//     differences they make and however unevenly the ROM's data lets them;
//   - a fault spread over the sixteen lines alike would put that many on
//     one of them with a chance below one in a million (16 times the
//     binomial tail): few differences must be very concentrated to count.
std::vector<int> unreliableDataLines(const DataLineCounts& counts);

// Words of the reads of the blocks that differed that are not the image's
// word at their address, and how many of them are the image's word at that
// address with bit k flipped (where that word is another): what an address
// line that loses contact during a read gives.
struct AddressLineEvidence {
    uint64_t differingWords = 0;
    uint64_t explained[kHighestAddressLine + 1] = {};
};
AddressLineEvidence addressLineEvidence(const ReadAgreement& reads);

// The ROM size the header declares, when it can say which bytes are ROM: a
// sane range no larger than the image. 0 otherwise.
size_t trustedRomSize(const uint8_t* image, size_t size);

// The address lines the image (and the reads' evidence, when given) point
// to, lowest first. From the image: the image within its trusted ROM size
// equals itself with address bit k flipped (image[a] == image[a ^ 2^k] for
// every a) while the header says the ROM does not (its standard checksum
// does not match; the homebrew one, a XOR of the words, holds for any image
// that equals itself so and says nothing). A ROM that really repeats (one
// padded by copies of itself, its checksum right) is never named. Without a
// trusted header (over the whole image), or with the development kit's
// default end (written whatever the ROM's size), such a bit counts only
// below the top bits that an over-read of a smaller ROM repeats: a line
// stuck at 1 above A8 reads the header from elsewhere, so this is how it
// shows; a top line that does not make contact looks like an over-read
// then and is not named. From the
// evidence: at least 8 differing words that bit explains, and half of all
// of them (a wrong word matches by chance one time in 65536: eight of them,
// and half of all, is no chance). An image of size 0 (image may be null)
// leaves only the evidence.
std::vector<int> unconnectedAddressLines(const uint8_t* image, size_t size,
                                         const AddressLineEvidence* evidence = nullptr);

// Where a silent region of the ROM begins, lowest first: 64 KB or more of
// one repeated word, inside the trusted ROM size, while the header says the
// ROM holds other bytes (neither checksum matches, the homebrew one counting
// where it means something). A ROM padded with a fill and its checksum right
// is never named. Chips answer in ranges aligned to their size, so the
// region is taken from a 64 KB boundary; a fill that begins more than a few
// words before it is the ROM's own padding, not a chip's silence.
std::vector<uint32_t> silentRegions(const uint8_t* image, size_t size);

struct ReadsDiagnosis {
    std::vector<int> dataLines;
    std::vector<int> addressLines;
    std::vector<uint32_t> silentFrom;
    bool any() const { return !dataLines.empty() || !addressLines.empty() || !silentFrom.empty(); }
};

// A ROM dump's: every kind, from the reads and the image they made. When a
// block never agreed, the image's checksum proves nothing: only the
// differences between the reads speak then.
ReadsDiagnosis diagnoseRom(const ReadAgreement& reads);
// A ROM read once: what its image alone shows.
ReadsDiagnosis diagnoseRomImage(const uint8_t* image, size_t size);
// A save dump's: data lines only (a save has no header to hold it to). Not
// for serial EEPROM saves, whose bits all cross one data line.
ReadsDiagnosis diagnoseSave(const ReadAgreement& reads, BusLanes lanes);

// One line each: data lines, address lines, silent regions.
std::vector<std::string> diagnosisLines(const ReadsDiagnosis& diagnosis);
