// The command-set families of the emulated flash chips, each a FlashChip
// (flash_chip.h); makeFlashChip picks one by the chip's facts.
#pragma once

#include "emulator/chips/flash_chip.h"

#include <memory>

std::unique_ptr<FlashChip> makeAmdFlashChip(const FlashChipFacts& facts, uint32_t base,
                                            double timeScale, FlashClock clock, FlashLog log);
std::unique_ptr<FlashChip> makeIntelFlashChip(const FlashChipFacts& facts, uint32_t base,
                                              double timeScale, FlashClock clock, FlashLog log);
