// The read-back after a save or flash write, through a contact that may be
// dirty: a block that does not read back as written is read again before the
// write is called a failure, since a bad read and a bad write look the same
// once.
#pragma once

#include "reads/read_agreement.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct ReadBackResult {
    enum Outcome {
        Written,    // every block reads back as written (some perhaps after re-reads)
        NotWritten, // a block agreed on bytes other than the ones written
        Unstable,   // a block that did not read back never agreed: what it holds is unknown
        ReadFailed, // a re-read failed; nothing is known of the blocks left
    } outcome = Written;
    // NotWritten: the first offset whose agreed byte is not the one written;
    // Unstable: the first offset of the first block that never agreed;
    // ReadFailed: the offset of the read that failed.
    size_t offset = 0;
    size_t rereadBlocks = 0; // blocks whose first read-back was not what was written
    size_t rereads = 0;      // block reads that took
    // What the cartridge holds by the reads: the first read-back with each
    // re-read block's agreed bytes (an unstable block's bitwise majority).
    std::vector<uint8_t> agreed;
};

// written and readBack: size bytes each, what was written and the first
// read-back of it. A block (4 KB, the last perhaps shorter) that reads back
// as written is taken as written; one that does not is read again through
// readBlock, a round at a time, until it agrees with itself as a dump's
// blocks do (kAgreeingReads equal reads and a majority, the first read-back
// counted), within maxBlockReads reads.
ReadBackResult confirmReadBack(const uint8_t* written, const uint8_t* readBack, size_t size,
                               const ReadBlock& readBlock,
                               int maxBlockReads = kDefaultMaxBlockReads);
