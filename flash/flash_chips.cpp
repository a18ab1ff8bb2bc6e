#include "flash/flash_chips.h"

namespace flash {

namespace {

constexpr uint32_t K = 1024;
constexpr uint32_t M = 1024 * 1024;
constexpr uint16_t kFullId = 0xFFFF;
// The facts give only the low byte of these device IDs.
constexpr uint16_t kLowByte = 0x00FF;

// Times where no data sheet was at hand: the facts' general figures (a word
// ~10 us typical, 200 us at most; a 64 KB sector 0.8 s typical, 6 s at most).
constexpr ChipTimes kGeneralTimes = {10, 200, 0, 0, 800, 6000};

// Sector maps of the boot-block parts: the boot block, two parameter blocks
// and a 32 KB block at one end, the rest 64 KB; or eight 8 KB parameter
// sectors at one end.
constexpr SectorMap bootBottom(uint16_t main64) {
    return {{{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {main64, 64 * K}, {0, 0}}};
}
constexpr SectorMap bootTop(uint16_t main64) {
    return {{{main64, 64 * K}, {1, 32 * K}, {2, 8 * K}, {1, 16 * K}, {0, 0}}};
}
constexpr SectorMap eightBottom(uint16_t main64) {
    return {{{8, 8 * K}, {main64, 64 * K}}};
}
constexpr SectorMap eightTop(uint16_t main64) {
    return {{{main64, 64 * K}, {8, 8 * K}}};
}
constexpr SectorMap uniform(uint16_t count, uint32_t size) {
    return {{{count, size}}};
}

// S29GL-N data sheet: word 60 us, a 16-word buffer 240 us, a sector 0.5 s
// typical; the maxima of its CFI answer.
constexpr ChipTimes kS29glTimes = {60, 512, 240, 2048, 500, 4096};
// Macronix's old page-mode family (MX29F1610A sheet): 7 us a byte, so 14 us
// a word of a page; 1.3 s a sector. The MX29F1615's sheet gives 420 us for a
// word at most; 10 s for a sector is the family drivers' limit.
constexpr ChipTimes kMxPageTimes = {14, 420, 0, 0, 1300, 10000};
// 28F400BX: the facts' word times, a block erase of about a second, 7 s at
// most.
constexpr ChipTimes kIntelTimes = {10, 200, 0, 0, 1000, 7000};

} // namespace

// clang-format off
const FlashChipRow kFlashChips[] = {
    // Spansion S29GL-N (x16: 0001 227E, then words 0x0E/0x0F by model).
    {"S29GL064N (uniform)", 0x01, 0x227E, kFullId, {0x220C, 0x2201}, 8 * M, CommandSet::AmdNew,
     StatusStyle::Polling, uniform(128, 64 * K), true, 16, 0, 0, kS29glTimes, true},
    {"S29GL064N (uniform)", 0x01, 0x227E, kFullId, {0x2213, 0x2201}, 8 * M, CommandSet::AmdNew,
     StatusStyle::Polling, uniform(128, 64 * K), true, 16, 0, 0, kS29glTimes, true},
    {"S29GL064N (bottom boot)", 0x01, 0x227E, kFullId, {0x2210, 0x2200}, 8 * M,
     CommandSet::AmdNew, StatusStyle::Polling, eightBottom(127), true, 16, 0, 0, kS29glTimes,
     true},
    {"S29GL064N (top boot)", 0x01, 0x227E, kFullId, {0x2210, 0x2201}, 8 * M, CommandSet::AmdNew,
     StatusStyle::Polling, eightTop(127), true, 16, 0, 0, kS29glTimes, true},
    {"S29GL032N (uniform)", 0x01, 0x227E, kFullId, {0x221D, 0x2200}, 4 * M, CommandSet::AmdNew,
     StatusStyle::Polling, uniform(64, 64 * K), true, 16, 0, 0, kS29glTimes, true},
    {"S29GL032N (bottom boot)", 0x01, 0x227E, kFullId, {0x221A, 0x2200}, 4 * M,
     CommandSet::AmdNew, StatusStyle::Polling, eightBottom(63), true, 16, 0, 0, kS29glTimes,
     true},
    {"S29GL032N (top boot)", 0x01, 0x227E, kFullId, {0x221A, 0x2201}, 4 * M, CommandSet::AmdNew,
     StatusStyle::Polling, eightTop(63), true, 16, 0, 0, kS29glTimes, true},
    // AMD Am29LV160D / Am29LV320D: boot sectors, unlock bypass, CFI.
    {"AM29LV160 (top boot)", 0x01, 0x22C4, kFullId, {0, 0}, 2 * M, CommandSet::AmdNew,
     StatusStyle::Polling, bootTop(31), true, 0, 0, 0, kGeneralTimes, true},
    {"AM29LV160 (bottom boot)", 0x01, 0x2249, kFullId, {0, 0}, 2 * M, CommandSet::AmdNew,
     StatusStyle::Polling, bootBottom(31), true, 0, 0, 0, kGeneralTimes, true},
    {"AM29LV320 (top boot)", 0x01, 0x22F6, kFullId, {0, 0}, 4 * M, CommandSet::AmdNew,
     StatusStyle::Polling, eightTop(63), true, 0, 0, 0, kGeneralTimes, true},
    {"AM29LV320 (bottom boot)", 0x01, 0x22F9, kFullId, {0, 0}, 4 * M, CommandSet::AmdNew,
     StatusStyle::Polling, eightBottom(63), true, 0, 0, 0, kGeneralTimes, true},
    // ST M29W320D (10 us a word; erase as the M29W400D's sheet) and M29F160
    // (two of them for 4 MB, the second at 0x200000); unlock bypass.
    {"M29W320DT", 0x20, 0x22CA, kFullId, {0, 0}, 4 * M, CommandSet::AmdNew, StatusStyle::Polling,
     bootTop(63), true, 0, 0, 0, kGeneralTimes, true},
    {"M29W320DB", 0x20, 0x22CB, kFullId, {0, 0}, 4 * M, CommandSet::AmdNew, StatusStyle::Polling,
     bootBottom(63), true, 0, 0, 0, kGeneralTimes, true},
    {"M29F160BT", 0x20, 0x22CC, kFullId, {0, 0}, 2 * M, CommandSet::AmdNew, StatusStyle::Polling,
     bootTop(31), true, 0, 0, 0, kGeneralTimes, false},
    {"M29F160BB", 0x20, 0x224B, kFullId, {0, 0}, 2 * M, CommandSet::AmdNew, StatusStyle::Polling,
     bootBottom(31), true, 0, 0, 0, kGeneralTimes, false},
    // Macronix MX29LV320/640 (boot sectors, CFI; 11 us a word, 0.7 s a
    // sector) and the 5 V MX29F200/400/800 (boot blocks, no CFI).
    {"MX29LV320 (top boot)", 0xC2, 0x22A7, kFullId, {0, 0}, 4 * M, CommandSet::AmdNew,
     StatusStyle::Polling, eightTop(63), false, 0, 0, 0, {11, 200, 0, 0, 700, 6000}, true},
    {"MX29LV320 (bottom boot)", 0xC2, 0x22A8, kFullId, {0, 0}, 4 * M, CommandSet::AmdNew,
     StatusStyle::Polling, eightBottom(63), false, 0, 0, 0, {11, 200, 0, 0, 700, 6000}, true},
    {"MX29LV640 (top boot)", 0xC2, 0x22C9, kFullId, {0, 0}, 8 * M, CommandSet::AmdNew,
     StatusStyle::Polling, eightTop(127), false, 0, 0, 0, {11, 200, 0, 0, 700, 6000}, true},
    {"MX29LV640 (bottom boot)", 0xC2, 0x22CB, kFullId, {0, 0}, 8 * M, CommandSet::AmdNew,
     StatusStyle::Polling, eightBottom(127), false, 0, 0, 0, {11, 200, 0, 0, 700, 6000}, true},
    {"MX29F800 (top boot)", 0xC2, 0x22D6, kFullId, {0, 0}, 1 * M, CommandSet::AmdNew,
     StatusStyle::Polling, bootTop(15), false, 0, 0, 0, kGeneralTimes, false},
    {"MX29F800 (bottom boot)", 0xC2, 0x2258, kFullId, {0, 0}, 1 * M, CommandSet::AmdNew,
     StatusStyle::Polling, bootBottom(15), false, 0, 0, 0, kGeneralTimes, false},
    {"MX29F400 (top boot)", 0xC2, 0x2223, kFullId, {0, 0}, 512 * K, CommandSet::AmdNew,
     StatusStyle::Polling, bootTop(7), false, 0, 0, 0, kGeneralTimes, false},
    {"MX29F400 (bottom boot)", 0xC2, 0x22AB, kFullId, {0, 0}, 512 * K, CommandSet::AmdNew,
     StatusStyle::Polling, bootBottom(7), false, 0, 0, 0, kGeneralTimes, false},
    {"MX29F200 (top boot)", 0xC2, 0x2251, kFullId, {0, 0}, 256 * K, CommandSet::AmdNew,
     StatusStyle::Polling, bootTop(3), false, 0, 0, 0, kGeneralTimes, false},
    {"MX29F200 (bottom boot)", 0xC2, 0x2257, kFullId, {0, 0}, 256 * K, CommandSet::AmdNew,
     StatusStyle::Polling, bootBottom(3), false, 0, 0, 0, kGeneralTimes, false},
    // Macronix's old page-mode parts: the status register, pages closed
    // 100 us after their last load; 128 KB sectors.
    {"MX29F1610", 0xC2, 0x00F1, kLowByte, {0, 0}, 2 * M, CommandSet::AmdOld,
     StatusStyle::Register, uniform(16, 128 * K), false, 0, 64, 100, kMxPageTimes, false},
    {"MX29L3211", 0xC2, 0x00F9, kLowByte, {0, 0}, 4 * M, CommandSet::AmdOld,
     StatusStyle::Register, uniform(32, 128 * K), false, 0, 128, 100, kMxPageTimes, false},
    // Intel 28F400BX (boot block, two parameter blocks, 96 KB, 3 x 128 KB).
    {"28F400 (top boot)", 0x89, 0x4470, kFullId, {0, 0}, 512 * K, CommandSet::Intel,
     StatusStyle::Register, {{{3, 128 * K}, {1, 96 * K}, {2, 8 * K}, {1, 16 * K}}}, false, 0,
     0, 0, kIntelTimes, false},
    {"28F400 (bottom boot)", 0x89, 0x4471, kFullId, {0, 0}, 512 * K, CommandSet::Intel,
     StatusStyle::Register, {{{1, 16 * K}, {2, 8 * K}, {1, 96 * K}, {3, 128 * K}}}, false, 0,
     0, 0, kIntelTimes, false},
};
// clang-format on

const size_t kFlashChipCount = sizeof kFlashChips / sizeof kFlashChips[0];

const FlashChipRow* findChip(uint16_t maker, uint16_t device, uint16_t extended0,
                             uint16_t extended1) {
    for (const FlashChipRow& row : kFlashChips) {
        if ((maker & 0xFF) != row.maker ||
            (device & row.deviceMask) != (row.device & row.deviceMask))
            continue;
        const bool checksExtended = row.extended[0] || row.extended[1];
        if (checksExtended && (extended0 != row.extended[0] || extended1 != row.extended[1]))
            continue;
        return &row;
    }
    return nullptr;
}

const char* makerName(uint8_t maker) {
    switch (maker) {
    case 0x01:
        return "AMD/Spansion";
    case 0x20:
        return "ST";
    case 0x89:
        return "Intel";
    case 0xC2:
        return "Macronix";
    default:
        return nullptr;
    }
}

const char* modeName(ProgramMode mode) {
    switch (mode) {
    case ProgramMode::Word:
        return "word program";
    case ProgramMode::Page:
        return "page program";
    case ProgramMode::UnlockBypass:
        return "unlock bypass";
    case ProgramMode::WriteBuffer:
        return "write buffer";
    }
    return "?";
}

} // namespace flash
