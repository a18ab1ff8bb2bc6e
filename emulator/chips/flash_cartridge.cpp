#include "emulator/chips/flash_cartridge.h"

#include "cartridge/cartridge_bus.h"

#include <algorithm>
#include <cstdio>

namespace {

struct CartridgeRow {
    const char* name;
    const char* chip;
    int chips;
};

// One chip fills the bus or less of it; two 2 MB chips share it, the second
// at 0x200000.
constexpr CartridgeRow kCartridges[] = {
    {"mx29f1610", "mx29f1610", 1}, {"mx29l3211", "mx29l3211", 1}, {"s29gl064n", "s29gl064n", 1},
    {"m29w320", "m29w320", 1},     {"mx29lv640", "mx29lv640", 1}, {"28f400", "28f400", 1},
    {"2xm29f160", "m29f160", 2},
};

uint16_t swapD0D1(uint16_t value) {
    return uint16_t((value & ~3u) | (value & 1) << 1 | (value & 2) >> 1);
}

} // namespace

std::vector<std::string> FlashCartridge::names() {
    std::vector<std::string> names;
    for (const CartridgeRow& row : kCartridges)
        names.push_back(row.name);
    return names;
}

std::unique_ptr<FlashCartridge> FlashCartridge::make(const std::string& name,
                                                     const FlashFaults& faults, double timeScale,
                                                     FlashClock clock, FlashLog log,
                                                     std::string* error) {
    const CartridgeRow* row = nullptr;
    for (const CartridgeRow& candidate : kCartridges)
        if (name == candidate.name)
            row = &candidate;
    if (!row) {
        *error = "no flash chip named '" + name + "'";
        return nullptr;
    }
    const FlashChipFacts* facts = flashChipFacts(row->chip);
    std::unique_ptr<FlashCartridge> cart(new FlashCartridge);
    cart->name_ = name;
    cart->swap_ = faults.swapD0D1;
    cart->mirror_ = faults.mirror;
    // Address lines A1-A22 of the bus reach 4 MB: a larger chip shows its
    // first 4 MB; two chips take 2 MB windows.
    cart->window_ = row->chips == 2 ? kCartridgeBusSize / 2 : kCartridgeBusSize;
    for (int i = 0; i < row->chips; ++i)
        cart->chips_.push_back(
            makeFlashChip(*facts, uint32_t(i) * cart->window_, timeScale, clock, log));
    const uint32_t reach = std::min(facts->size, cart->window_);
    cart->size_ = row->chips == 2 || faults.mirror ? uint32_t(row->chips) * cart->window_ : reach;
    for (uint32_t sector : faults.protectedSectors) {
        uint32_t left = sector;
        size_t chip = 0;
        while (chip < cart->chips_.size() && left >= cart->chips_[chip]->sectorCount())
            left -= uint32_t(cart->chips_[chip++]->sectorCount());
        if (chip == cart->chips_.size()) {
            *error = "--flash-protect: the " + name + " has " +
                     std::to_string(cart->sectorCount()) + " sectors (0 to " +
                     std::to_string(cart->sectorCount() - 1) + ")";
            return nullptr;
        }
        cart->chips_[chip]->protect(left);
    }
    for (uint32_t address : faults.stuckAddresses) {
        size_t chip = 0;
        uint32_t offset = 0;
        if (!cart->route(address, &chip, &offset)) {
            char text[64];
            snprintf(text, sizeof text, "--flash-stuck: 0x%06X is not on the flash", address);
            *error = text;
            return nullptr;
        }
        cart->chips_[chip]->stick(offset);
    }
    return cart;
}

size_t FlashCartridge::sectorCount() const {
    size_t count = 0;
    for (const auto& chip : chips_)
        count += chip->sectorCount();
    return count;
}

bool FlashCartridge::route(uint32_t address, size_t* chip, uint32_t* offset) const {
    if (address >= size_)
        return false;
    *chip = address / window_;
    *offset = address % window_;
    // Within one chip, its own address lines wrap (mirror) or stop.
    return *offset < chips_[*chip]->facts().size || mirror_;
}

uint16_t FlashCartridge::wire(uint16_t value) const {
    return swap_ ? swapD0D1(value) : value;
}

bool FlashCartridge::load(const std::vector<uint8_t>& image, std::string* error) {
    if (image.size() > size_) {
        *error = "the ROM is larger than the " + name_ + " (" + std::to_string(size_) +
                 " bytes on the bus)";
        return false;
    }
    for (auto& chip : chips_)
        std::fill(chip->array().begin(), chip->array().end(), 0xFFFF);
    for (size_t at = 0; at < image.size(); at += 2) {
        size_t chip = 0;
        uint32_t offset = 0;
        if (!route(uint32_t(at), &chip, &offset))
            continue;
        const uint16_t word =
            uint16_t(image[at] << 8 | (at + 1 < image.size() ? image[at + 1] : 0xFF));
        std::vector<uint16_t>& array = chips_[chip]->array();
        array[offset / 2 % array.size()] = wire(word);
    }
    return true;
}

std::vector<uint8_t> FlashCartridge::image() const {
    std::vector<uint8_t> out(size_, 0xFF);
    for (uint32_t at = 0; at < size_; at += 2) {
        size_t chip = 0;
        uint32_t offset = 0;
        if (!route(at, &chip, &offset))
            continue;
        const std::vector<uint16_t>& array = chips_[chip]->array();
        const uint16_t word = wire(array[offset / 2 % array.size()]);
        out[at] = uint8_t(word >> 8);
        out[at + 1] = uint8_t(word);
    }
    return out;
}

void FlashCartridge::write(uint32_t address, uint16_t value, BusWriteCycle cycle) {
    size_t chip = 0;
    uint32_t offset = 0;
    if (!route(address & ~1u, &chip, &offset))
        return;
    const uint16_t onPins =
        cycle == BusWriteCycle::Word ? value : uint16_t(0xFF00 | (value & 0xFF));
    chips_[chip]->write(offset, wire(onPins));
}

uint16_t FlashCartridge::readWord(uint32_t address) {
    size_t chip = 0;
    uint32_t offset = 0;
    if (!route(address & ~1u, &chip, &offset))
        return 0xFFFF;
    return wire(chips_[chip]->read(offset));
}

void FlashCartridge::read(uint32_t address, uint8_t* out, size_t length) {
    // One read cycle per word the range touches, in address order, as the
    // dumper reads the bus.
    size_t done = 0;
    uint32_t at = address;
    while (done < length) {
        const uint16_t word = readWord(at & ~1u);
        if (at & 1) {
            out[done++] = uint8_t(word);
            ++at;
            continue;
        }
        out[done++] = uint8_t(word >> 8);
        if (done < length)
            out[done++] = uint8_t(word);
        at += 2;
    }
}
