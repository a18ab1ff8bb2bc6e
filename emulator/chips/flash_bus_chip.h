// A flash cartridge (flash_cartridge.h) as a chip of an emulated board
// (boards/bus_chip.h): the board routes every write and read cycle of
// [0, size()) to it and takes its contents for --rom-out.
//
//   auto flash = FlashBusChip::make("s29gl064n", faults, 1.0, clock, rom, &error);
//   const uint32_t size = flash->size();
//   board.attach(std::move(flash), {0, size}, {0, size}, ChipImage::Rom);
#pragma once

#include "emulator/boards/bus_chip.h"
#include "emulator/chips/flash_cartridge.h"

#include <memory>
#include <string>
#include <vector>

class FlashBusChip : public BusChip {
  public:
    // A cartridge of that chip holding image (as the bus shows it) at
    // start; null, with *error, for a name, fault or image that does not
    // fit. Its log lines go to the board's log once attached.
    static std::unique_ptr<FlashBusChip> make(const std::string& name, const FlashFaults& faults,
                                              double timeScale, FlashClock clock,
                                              const std::vector<uint8_t>& image,
                                              std::string* error);

    uint32_t size() const { return cart_->size(); }
    // A log line on what the board now holds.
    void announce() const;
    FlashCartridge& cartridge() { return *cart_; }

    void write(uint32_t address, uint16_t value, BusWriteCycle cycle) override {
        cart_->write(address, value, cycle);
    }
    // The flash drives all sixteen lines: what lies beneath does not show.
    uint16_t read(uint32_t address, uint16_t) override { return cart_->readWord(address); }
    std::vector<uint8_t> image() const override { return cart_->image(); }

  private:
    FlashBusChip() = default;
    std::unique_ptr<FlashCartridge> cart_;
};
