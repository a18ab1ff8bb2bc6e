// The save RAM of an emulated cartridge: a chip wired to one byte lane of
// the bus or to both, shown over 0x200000 while its switch (bit 0 of
// 0xA130F1) is set, write-protected while bit 1 is. Every board has one;
// its size is what the header declares, and at least its image.
#pragma once

#include "cartridge/cartridge_header.h"
#include "emulator/boards/bus_chip.h"

#include <cstdint>
#include <vector>

struct SaveRamWiring {
    // The lanes the chip is wired to; unset: as the header declares, the odd
    // bytes when it declares none.
    bool lanesGiven = false;
    SaveRamLayout lanes = SaveRamLayout::OddBytes;
    // Offsets from here on do not keep what is written; -1: all do.
    int64_t stuckFrom = -1;
};

class SaveRam {
  public:
    // rom is the cartridge's ROM, whose header declares the chip; image its
    // contents as a bus image from 0x200000.
    SaveRam(const std::vector<uint8_t>& rom, std::vector<uint8_t> image,
            const SaveRamWiring& wiring, BoardLog log);

    // Unmapped and writable, as after CMD_DEVICE_INIT.
    void reset();
    // The switch register's byte: bit 0 maps the chip, bit 1 protects it.
    void setSwitch(uint8_t bits);
    bool mapped() const { return mapped_; }

    // Whether a write cycle at address reaches the chip's window (mapped or
    // not: the chip then says why it ignored it).
    bool inWindow(uint32_t address) const;
    // The bus from address on, for length bytes, while mapped: the chip's
    // bytes, 0xFF past them.
    void read(uint32_t address, uint8_t* out, size_t length) const;
    // One write cycle in the window: a Word cycle puts its high byte on the
    // even lane and its low byte on the odd one, a LowerByte cycle its low
    // byte on the odd lane only; the chip keeps the lanes it is wired to.
    void write(uint32_t address, uint16_t value, BusWriteCycle cycle);

    // As a bus image from 0x200000 (for --save-out).
    const std::vector<uint8_t>& image() const { return image_; }

  private:
    void keep(uint32_t offset, uint8_t byte);

    std::vector<uint8_t> image_;
    SaveRamWiring wiring_;
    SaveRamLayout lanes_ = SaveRamLayout::OddBytes;
    uint32_t size_ = 0; // bytes of bus the chip answers from 0x200000
    bool mapped_ = false;
    bool protected_ = false;
    BoardLog log_;
};
