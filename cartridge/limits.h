// The largest images a job handles, one fact each: the command line's
// options, the MD tab's panel, the plan that checks both, and the job
// runner's wire all read them from here. Plain C++: the runner is built
// below the core.
#pragma once

#include <cstdint>

// A ROM image: 16 MB. The bus shows 4 MB; a banking board (SSF2's pages)
// reaches further, and no Mega Drive board banks more than this.
constexpr uint32_t kLargestRomImage = 0x1000000;

// A save: the 128 KB of address space from 0x200000 that a header's save
// RAM field may declare (both lanes of a 64 KB chip pair). A save read or
// written is the window from 0x200000 of at most this many bus bytes, and a
// save file (bus or packed) is never larger.
constexpr uint32_t kLargestSave = 0x20000;

// A ROM written to a flash cartridge: the bus's 4 MB, where the flash
// engine reaches every chip without a board's banking.
constexpr uint32_t kLargestFlashImage = 0x400000;

// The smallest image a job reads: one byte. A size of 0 is no size.
constexpr uint32_t kSmallestImage = 1;

// Whether a size is one a job takes, for a ROM image and for a save.
constexpr bool romSizeAccepted(uint64_t bytes) {
    return bytes >= kSmallestImage && bytes <= kLargestRomImage;
}
constexpr bool saveSizeAccepted(uint64_t bytes) {
    return bytes >= kSmallestImage && bytes <= kLargestSave;
}
