// The emulated dumper under everything a FUSE client can do to it: CMD.CMD
// written and truncated at any offset, sealed command blocks, and reads of
// the three files at any offset, in any order.
//
// Input: one setup byte (board, program running, bootloader build, sector
// alignment, a failing page, the vanishing drive), then operations:
//   0 offset:u32 length:u16 bytes    raw write of CMD.CMD
//   1 pick:u8 address:u32 n:u8 bytes  a sealed block: code pick % 8 (from
//                                    0xF0: a u16 follows), payload from byte
//                                    7; appended, or a new file when bit 7
//   2 length:u64                     truncate CMD.CMD (FUSE's off_t range)
//   3 file:u8 offset:u64 length:u16  read a root file
//   4 file:u8                        presence, existence and size
#include "device/command_block.h"
#include "emulator/dumper_model.h"
#include "fuzz_input.h"
#include "tools/rom_image/rom_image.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr uint16_t kCodes[] = {CMD_DEVICE_INIT, CMD_BUS_WRITE,  CMD_SELECT_BOOT, CMD_UPDATE_INIT,
                               CMD_ERASE_PAGE,  CMD_PAGE_CHECK, CMD_WRITE_FLASH, CMD_RESTART};
constexpr size_t kCodeCount = sizeof kCodes / sizeof kCodes[0];
constexpr uint64_t kOffsetMax = 0x7FFFFFFFFFFFFFFFull; // off_t never goes further
constexpr size_t kReadMax = 0x20000;                   // FUSE's largest read

// Sizes of CMD.CMD within its limit are folded below 64 KB: every block of a
// 16 MB file executes, and a run should spend its time on commands, not on
// zero blocks. Sizes past the limit are kept, to meet its check.
uint64_t commandFileSize(uint64_t size) {
    return size <= DumperModel::kCommandFileLimit ? size % 0x10000 : size;
}

const std::vector<uint8_t>& cartridge() {
    // Small, and not a whole number of sectors, so that reads cross its end;
    // SSF2 pages past it read as an empty bus.
    static const std::vector<uint8_t> rom = [] {
        RomSpec spec;
        spec.size = 0x3100;
        spec.saveRam = true;
        return makeRom(spec);
    }();
    return rom;
}

const std::vector<uint8_t>& saveImage() {
    static const std::vector<uint8_t> save = pseudoRandomBytes(0x2000, 7);
    return save;
}

DumperModel::File fileFrom(uint8_t b) {
    return DumperModel::File(b % 4);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* log = fopen("/dev/null", "w"); // every log line is formatted
    FuzzInput in(data, size);

    EmulatorOptions options;
    const uint8_t setup = in.byte();
    options.board = kBoards[setup % kBoardCount].name;
    options.startInBootloader = setup & 0x04;
    options.bootloader = fw::Bootloader((setup >> 3) % 4);
    options.sectorAlign = setup & 0x20;
    if (setup & 0x40) {
        options.failPage = in.byte() % kApplicationPages;
        options.failCount = int(in.byte() % 4) - 1;
    }
    if (setup & 0x80)
        options.vanishAfter = int64_t(in.u32());
    options.restartMs = 0; // a restart is over by the next call
    DumperModel model(options, cartridge(), saveImage(), log);

    static std::vector<uint8_t> buffer(kReadMax);
    while (!in.empty()) {
        switch (in.byte() % 5) {
        case 0: {
            const uint64_t offset = commandFileSize(in.u32());
            const size_t length = in.u16() % 4096;
            // FUSE hands over a buffer even for a write of no bytes.
            std::vector<uint8_t> bytes(std::max<size_t>(length, 1));
            in.take(bytes.data(), length);
            const int done = model.writeCommand(bytes.data(), length, offset);
            FUZZ_CHECK(done < 0 || size_t(done) == length);
            break;
        }
        case 1: {
            const uint8_t pick = in.byte();
            CommandBlock block(pick < 0xF0 ? kCodes[pick % kCodeCount] : in.u16());
            block.putLe32(3, in.u32());
            in.take(block.bytes + 7, in.byte());
            sealBlocks(block.bytes, kBlockSize);
            // Whole blocks at the end of the file, or a new file as
            // sendCommand writes it.
            uint64_t offset = model.size(DumperModel::File::Command) / kBlockSize * kBlockSize;
            if (pick & 0x80) {
                model.truncateCommand(0);
                offset = 0;
            }
            model.writeCommand(block.bytes, kBlockSize, offset);
            break;
        }
        case 2:
            model.truncateCommand(commandFileSize(in.u64() & kOffsetMax));
            break;
        case 3: {
            const DumperModel::File f = fileFrom(in.byte());
            const uint64_t offset = in.u64() & kOffsetMax;
            const size_t length = in.u16();
            const int got = model.read(f, buffer.data(), length, offset);
            FUZZ_CHECK(got <= int(length));
            break;
        }
        case 4: {
            const DumperModel::File f = fileFrom(in.byte());
            if (model.present() && model.exists(f))
                FUZZ_CHECK(f != DumperModel::File::None);
            model.size(f);
            break;
        }
        }
    }
    return 0;
}
