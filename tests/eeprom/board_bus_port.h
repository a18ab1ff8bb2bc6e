// The cartridge bus of an emulated EEPROM board, in this process: writes
// become real command blocks (sealed, then decoded again as the dumper
// decodes them), and reads show what the board drives, word by word. It
// counts what each operation costs, in the dumper's round trips.
#pragma once

#include "device/bus.h"
#include "device/bus_port.h"
#include "device/command_block.h"
#include "device/device_facts.h"
#include "emulator/chips/eeprom_wiring.h"

#include <chrono>
#include <cstring>
#include <vector>

class BoardBusPort : public BusPort {
  public:
    explicit BoardBusPort(EepromBoardWiring& board) : board_(board) {
        // The chip's time passes with the round trips (a USB full-speed
        // dumper answers in about this much), so a write cycle lasts a
        // known number of polls whatever the machine.
        board_.chip().setClock([this] { return now_; });
    }

    std::chrono::microseconds roundTrip{250};

    // What the operations cost so far.
    unsigned files = 0;  // command files sent
    unsigned blocks = 0; // bus writes in them
    unsigned reads = 0;  // device reads
    // Command files sent one after another with no read between: writes
    // that could have gone in one file.
    unsigned filesInARow = 0;
    // Fail every command file / read from this many on (-1: never).
    int failFilesFrom = -1;
    int failReadsFrom = -1;

    void resetCounts() { files = blocks = reads = filesInARow = 0; }

    bool write(const BusWrite* writes, size_t count) override {
        if (failFilesFrom >= 0 && int(files) >= failFilesFrom)
            return false;
        ++files;
        if (lastWasFile_)
            ++filesInARow;
        lastWasFile_ = true;
        blocks += unsigned(count);
        now_ += roundTrip;
        CommandFile file;
        for (size_t i = 0; i < count; ++i)
            file.add(makeBusWriteBlock(int32_t(writes[i].address), writes[i].value));
        sealBlocks(file.data(), file.length());
        for (int offset = 0; offset < file.length(); offset += kBlockSize) {
            const CommandBlock* block = reinterpret_cast<const CommandBlock*>(file.data() + offset);
            if (!blockIsSealed(block->bytes) || block->code() != CMD_BUS_WRITE)
                return false;
            const uint32_t address = block->le32(kAddressField);
            const uint16_t value = block->le16(kBusWriteValueField);
            // The dumper's two write cycles (device_facts.h); at an odd
            // address only D7-D0 are driven.
            if (busWriteCycleAt(address) == BusWriteCycle::Word)
                board_.write(address, value, BusStrobes::Both);
            else
                board_.write(address, uint16_t(value & 0xFF), BusStrobes::Lower);
        }
        return true;
    }
    using BusPort::write;

    bool read(uint32_t address, uint8_t* destination, uint32_t length) override {
        if (failReadsFrom >= 0 && int(reads) >= failReadsFrom)
            return false;
        ++reads;
        lastWasFile_ = false;
        now_ += roundTrip;
        for (uint32_t i = 0; i < length; i += 2) {
            uint16_t word = 0xFFFF; // no ROM here
            board_.read(address + i, word, &word);
            destination[i] = uint8_t(word >> 8);
            if (i + 1 < length)
                destination[i + 1] = uint8_t(word);
        }
        return true;
    }

  private:
    EepromBoardWiring& board_;
    std::chrono::steady_clock::time_point now_{};
    bool lastWasFile_ = false;
};
