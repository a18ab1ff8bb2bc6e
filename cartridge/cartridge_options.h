// The cartridge parameters a user can choose (the Settings panel), as fixed
// tables of display text and value. Sizes are in bytes.
#pragma once

#include "cartridge/boards.h"
#include "cartridge/limits.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

struct CartridgeOption {
    const char* text;
    int32_t value;
};

template <size_t N> struct OptionList {
    const CartridgeOption* items;
    constexpr size_t size() const { return N; }
    constexpr const CartridgeOption& operator[](size_t i) const { return items[i]; }
    constexpr const CartridgeOption* begin() const { return items; }
    constexpr const CartridgeOption* end() const { return items + N; }
};

// MMC TYPE: the board table's labels and values, in its order.
template <size_t... I>
constexpr std::array<CartridgeOption, sizeof...(I)> boardOptions(std::index_sequence<I...>) {
    return {{{kBoards[I].label, kBoards[I].type}...}};
}
inline constexpr std::array<CartridgeOption, kBoardCount> kMmcTypeItems =
    boardOptions(std::make_index_sequence<kBoardCount>{});

// 1 Mbit = 0x20000 bytes.
inline constexpr CartridgeOption kRomSizeItems[] = {
    {"1 Mbit", 0x20000},   {"2 Mbit", 0x40000},   {"3 Mbit", 0x60000},   {"4 Mbit", 0x80000},
    {"5 Mbit", 0xA0000},   {"6 Mbit", 0xC0000},   {"8 Mbit", 0x100000},  {"10 Mbit", 0x140000},
    {"12 Mbit", 0x180000}, {"16 Mbit", 0x200000}, {"20 Mbit", 0x280000}, {"24 Mbit", 0x300000},
    {"32 Mbit", 0x400000}, {"40 Mbit", 0x500000}};

inline constexpr CartridgeOption kRamTypeItems[] = {{"SRAM", 0}, {"EEP", 1}};

inline constexpr CartridgeOption kRamSizeItems[] = {
    {"16 K", 0x4000}, {"32 K", 0x8000}, {"64 K", 0x10000}, {"128 K", 0x20000}};

inline constexpr OptionList<kBoardCount> kMmcTypes{kMmcTypeItems.data()};
inline constexpr OptionList<14> kRomSizes{kRomSizeItems};
inline constexpr OptionList<2> kRamTypes{kRamTypeItems};
inline constexpr OptionList<4> kRamSizes{kRamSizeItems};

// The smallest option value of a list in ascending order that is at least
// value, -1 when none is.
template <size_t N>
constexpr int32_t smallestOptionCovering(const OptionList<N>& list, uint64_t value) {
    for (size_t i = 0; i < N; ++i)
        if (value <= uint64_t(list[i].value))
            return list[i].value;
    return -1;
}

// Position of the first item with that value, -1 when there is none.
template <size_t N> constexpr int optionIndex(const OptionList<N>& list, int32_t value) {
    for (size_t i = 0; i < N; ++i)
        if (list[i].value == value)
            return int(i);
    return -1;
}

// The panel offers only sizes every job takes (cartridge/limits.h): its
// largest save is the largest save there is.
constexpr bool optionsWithin(const CartridgeOption* items, size_t count,
                             bool (*accepted)(uint64_t)) {
    for (size_t i = 0; i < count; ++i)
        if (!accepted(uint64_t(items[i].value)))
            return false;
    return true;
}
static_assert(optionsWithin(kRomSizeItems, kRomSizes.size(), romSizeAccepted));
static_assert(optionsWithin(kRamSizeItems, kRamSizes.size(), saveSizeAccepted));
static_assert(kRamSizeItems[kRamSizes.size() - 1].value == int32_t(kLargestSave));
