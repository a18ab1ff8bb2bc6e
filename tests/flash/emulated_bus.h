// A BusPort in the test's own process: the dumper's bus with an emulated
// flash cartridge on it (emulator/chips), no FUSE in between. Time is the
// link's: every 512-byte block and every byte read advances the clock as a
// dumper on a full-speed USB link (1000 KB/s) would, and the engine's sleeps
// advance it too, so an erase of half a second costs no real time.
#pragma once

#include "device/bus_port.h"
#include "device/device_facts.h"
#include "emulator/chips/flash_cartridge.h"
#include "flash/flash_writer.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class EmulatedBus : public BusPort {
  public:
    static constexpr uint64_t kLinkBytesPerSecond = 1000 * 1024;

    explicit EmulatedBus(const std::string& chip, const FlashFaults& faults = {},
                         double timeScale = 1.0) {
        std::string error;
        cart = FlashCartridge::make(
            chip, faults, timeScale, [this] { return nowNs; },
            [this](const std::string& line) { take(line); }, &error);
        if (!cart)
            throw std::runtime_error(error);
    }

    bool write(const BusWrite* writes, size_t count) override {
        ++commandFiles;
        for (size_t i = 0; i < count; ++i) {
            if (writesLeft == 0)
                return false;
            if (writesLeft > 0)
                --writesLeft;
            // A block is acted on once its 512 bytes have arrived.
            advance(kBlockBytes);
            ++this->writes;
            if (cart->covers(writes[i].address))
                cart->write(writes[i].address, writes[i].value, busWriteCycleAt(writes[i].address));
            else
                elsewhere.push_back(writes[i]);
        }
        return true;
    }

    bool read(uint32_t address, uint8_t* destination, uint32_t length) override {
        if (writesLeft == 0)
            return false;
        ++reads;
        bytesRead += length;
        advance(length);
        for (uint32_t i = 0; i < length; i += 2) {
            const uint32_t at = address + i;
            const uint16_t word = cart->covers(at) ? cart->readWord(at) : 0xFFFF;
            destination[i] = uint8_t(word >> 8);
            if (i + 1 < length)
                destination[i + 1] = uint8_t(word);
        }
        return true;
    }

    // The engine's clock is this bus's.
    flash::FlashTime time() {
        return {[this] { return nowNs / 1000; }, [this](uint64_t us) { nowNs += us * 1000; }};
    }

    // An erase or program the chips logged: "sector erase" 0x010000, or
    // "buffer program" 0x000100 of 16 words.
    struct Op {
        std::string kind;
        uint32_t address;
        uint32_t words;
        bool isErase() const { return kind.find("erase") != std::string::npos; }
        bool covers(uint32_t at) const { return at >= address && at < address + 2 * words; }
    };
    size_t erases() const {
        size_t n = 0;
        for (const Op& op : ops)
            n += op.isErase();
        return n;
    }
    // Log lines (other than the erases and programs) that begin with prefix.
    size_t logged(const std::string& prefix) const {
        size_t n = 0;
        for (const std::string& line : log)
            n += line.compare(0, prefix.size(), prefix) == 0;
        return n;
    }

    std::unique_ptr<FlashCartridge> cart;
    std::vector<Op> ops;
    std::vector<std::string> log;
    std::vector<BusWrite> elsewhere; // writes that were not the flash's
    uint64_t nowNs = 0;
    uint64_t writes = 0, commandFiles = 0, reads = 0, bytesRead = 0;
    // The dumper goes away after this many more bus writes (-1: never).
    int64_t writesLeft = -1;

  private:
    static constexpr uint64_t kBlockBytes = 512;
    // Erases and programs are kept parsed (a write of megabytes logs a line
    // for every operation); the rest as the lines they are.
    void take(const std::string& line) {
        static const char* const kinds[] = {"sector erase",   "block erase",  "chip erase",
                                            "buffer program", "page program", "program"};
        const std::string body = line.substr(6); // after "FLASH "
        if (body.find("refused") == std::string::npos && body.find("ran past") == std::string::npos)
            for (const char* kind : kinds) {
                const std::string k = kind;
                if (body.compare(0, k.size(), k) != 0 ||
                    (body.size() > k.size() && body[k.size()] != ' '))
                    continue;
                Op op{k, 0, 1};
                unsigned address = 0, words = 0;
                if (sscanf(body.c_str() + k.size(), " 0x%x (%u", &address, &words) >= 1)
                    op.address = address;
                if (words)
                    op.words = words;
                ops.push_back(op);
                return;
            }
        log.push_back(line);
    }
    void advance(uint64_t bytes) { nowNs += bytes * 1000000000ull / kLinkBytesPerSecond; }
};
