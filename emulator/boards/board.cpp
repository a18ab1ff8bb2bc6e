#include "emulator/boards/board.h"

#include "cartridge/cartridge_bus.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

std::string formatLine(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

EmulatedBoard::EmulatedBoard(BoardSetup setup)
    : setup_(std::move(setup)),
      saveRam_(setup_.rom, std::move(setup_.save), setup_.saveWiring, setup_.log) {}

void EmulatedBoard::reset() {
    saveRam_.reset();
    resetRegisters();
    for (Slot& slot : chips_)
        slot.chip->reset();
}

void EmulatedBoard::attach(std::unique_ptr<BusChip> chip, BusRange reads, BusRange writes,
                           ChipImage holds) {
    chip->setLog(setup_.log);
    chips_.insert(chips_.begin(), Slot{std::move(chip), reads, writes, holds});
}

BusChip* EmulatedBoard::chipAt(uint32_t address, bool forWrite) const {
    for (const Slot& slot : chips_)
        if ((forWrite ? slot.writes : slot.reads).contains(address) &&
            chipSwitchedIn(*slot.chip, forWrite))
            return slot.chip.get();
    return nullptr;
}

uint32_t EmulatedBoard::nextChipRange(uint32_t address) const {
    uint32_t next = UINT32_MAX;
    for (const Slot& slot : chips_)
        if (slot.reads.begin > address && slot.reads.begin < slot.reads.end)
            next = std::min(next, slot.reads.begin);
    return next;
}

void EmulatedBoard::read(uint32_t address, uint8_t* out, size_t length) {
    while (length > 0) {
        const uint32_t word = address & ~1u;
        if (BusChip* chip = chipAt(word, false)) {
            // One read cycle of the chip for each word touched.
            uint8_t beneath[2];
            readMapped(word, beneath, 2);
            const uint16_t value = chip->read(word, uint16_t(beneath[0] << 8 | beneath[1]));
            const uint8_t bytes[2] = {uint8_t(value >> 8), uint8_t(value)};
            const size_t from = address - word;
            const size_t n = std::min<size_t>(2 - from, length);
            memcpy(out, bytes + from, n);
            out += n;
            address += uint32_t(n);
            length -= n;
            continue;
        }
        // The board's own bytes, up to where a chip's range begins.
        const size_t run = std::min<size_t>(length, nextChipRange(address) - address);
        readMapped(address, out, run);
        out += run;
        address += uint32_t(run);
        length -= run;
    }
}

void EmulatedBoard::readMapped(uint32_t address, uint8_t* out, size_t length) {
    while (length > 0) {
        size_t run = length;
        if (saveRam_.mapped() && address >= kSaveRamWindow) {
            saveRam_.read(address, out, run);
        } else {
            // The save RAM, once mapped, hides the ROM from 0x200000 on.
            if (saveRam_.mapped())
                run = std::min<size_t>(run, kSaveRamWindow - address);
            run = readRom(address, out, run);
        }
        out += run;
        address += uint32_t(run);
        length -= run;
    }
}

size_t EmulatedBoard::readRom(uint32_t address, uint8_t* out, size_t length) {
    return copyRom(setup_.rom, address, out, length);
}

size_t EmulatedBoard::copyRom(const std::vector<uint8_t>& rom, uint64_t romOffset, uint8_t* out,
                              size_t run) {
    // A board without full address decoding answers rom[a mod size] all
    // over its window.
    if (setup_.mirror && !rom.empty()) {
        romOffset %= rom.size();
        run = std::min<size_t>(run, rom.size() - romOffset);
    }
    const size_t have = romOffset < rom.size() ? std::min<size_t>(run, rom.size() - romOffset) : 0;
    if (have) // no cartridge: data() may be null, even for 0 bytes
        memcpy(out, rom.data() + romOffset, have);
    memset(out + have, 0xFF, run - have);
    return run;
}

void EmulatedBoard::write(uint32_t address, uint16_t value) {
    const BusWriteCycle cycle = busWriteCycleAt(address);
    if (BusChip* chip = chipAt(address, true)) {
        chip->write(address, value, cycle);
        return;
    }
    writeMapped(address, value, cycle);
}

bool EmulatedBoard::latchesLowerByte(uint32_t address, uint16_t value, BusWriteCycle cycle,
                                     uint32_t registerAddress, uint8_t* byte) {
    const bool reached = cycle == BusWriteCycle::LowerByte ? address == registerAddress
                                                           : address + 1 == registerAddress;
    *byte = uint8_t(value);
    return reached;
}

void EmulatedBoard::writeMapped(uint32_t address, uint16_t value, BusWriteCycle cycle) {
    uint8_t bits = 0;
    if (latchesLowerByte(address, value, cycle, kSaveRamSwitch, &bits)) {
        saveRam_.setSwitch(bits);
        log(formatLine("BUS_WRITE 0x%06X = 0x%04X: save RAM %s%s", address, value,
                       saveRam_.mapped() ? "mapped" : "unmapped",
                       bits & 2 ? ", write-protected" : ""));
        return;
    }
    if (saveRam_.inWindow(address)) {
        saveRam_.write(address, value, cycle);
        return;
    }
    log(formatLine("BUS_WRITE 0x%06X = 0x%04X: no register there on a %s board", address, value,
                   name().c_str()));
}

std::vector<uint8_t> EmulatedBoard::saveImage() const {
    for (const Slot& slot : chips_)
        if (slot.holds == ChipImage::Save)
            return slot.chip->image();
    return saveRam_.image();
}

std::vector<uint8_t> EmulatedBoard::romImage() const {
    for (const Slot& slot : chips_)
        if (slot.holds == ChipImage::Rom)
            return slot.chip->image();
    return setup_.rom;
}
