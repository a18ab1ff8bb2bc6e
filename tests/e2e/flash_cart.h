// A flash cartridge in the emulated dumper for the tests of roduvo-cli
// write-rom: one row per emulated chip, the emulator mounted with --flash
// holding an old image (--rom), and what the job leaves: the flash's
// contents at the end (--rom-out), the decoded flash commands (--log) and
// the copy kept in a data folder of the test's own.
#pragma once

#include "test_support.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace flashcart {

using namespace testsupport;

struct ChipRow {
    const char* name;     // roduvo-emu --flash
    const char* shown;    // the chip's name on the "Flash:" line
    uint32_t busBytes;    // the flash the bus reaches
    uint32_t romSize;     // the file written
    uint32_t keepUntil;   // the file holds the old image up to here
    uint32_t extent;      // to the end of the last sector the file reaches
    uint32_t sectors;     // K: the sectors the file reaches
    uint32_t rewritten;   // M of a first write
    uint32_t changedFrom; // the sector the second file changes ...
    uint32_t changedSize; // ... and its size
    uint32_t stuckAt;     // a word that never programs, in the file
    uint32_t protect;     // a sector the file changes
    // DUMP.ROM bytes until the drive goes away: the identification's reads
    // (as measured), the old contents read twice, the first changed sector's
    // blank check, 4 KB of polls, and half the second's blank check.
    long long vanishAfter;
};

// The sector maps are the emulator's (emulator/chips/flash_chip_table.cpp).
inline const ChipRow kChips[] = {
    // 16 x 128 KB; the file reaches sectors 0 and 1.
    {"mx29f1610", "MX29F1610", 0x200000, 0x30000, 0, 0x40000, 2, 2, 0x20000, 0x20000, 0x01234, 1,
     0x7400 + 2 * 0x40000 + 0x20000 + 0x1000 + 0x10000},
    // 32 x 128 KB.
    {"mx29l3211", "MX29L3211", 0x400000, 0x30000, 0, 0x40000, 2, 2, 0x20000, 0x20000, 0x10100, 0,
     0x9400 + 2 * 0x40000 + 0x20000 + 0x1000 + 0x10000},
    // 64 KB sectors (4 MB of its 8 MB on the bus).
    {"s29gl064n", "S29GL064N (uniform)", 0x400000, 0x30000, 0, 0x30000, 3, 3, 0x10000, 0x10000,
     0x20222, 2, 0x10C00 + 2 * 0x30000 + 0x10000 + 0x1000 + 0x8000},
    // Top boot: 64 KB sectors from 0.
    {"m29w320", "M29W320DT", 0x400000, 0x30000, 0, 0x30000, 3, 3, 0x10000, 0x10000, 0x2FFFE, 1,
     0x11800 + 2 * 0x30000 + 0x10000 + 0x1000 + 0x8000},
    // Bottom boot: 8 x 8 KB, then 64 KB.
    {"mx29lv640", "MX29LV640 (bottom boot)", 0x400000, 0x14000, 0, 0x20000, 9, 9, 0x04000, 0x2000,
     0x12346, 3, 0x12800 + 2 * 0x20000 + 0x2000 + 0x1000 + 0x1000},
    // Bottom boot: 16, 8, 8, 96 KB, then 128 KB.
    {"28f400", "28F400 (bottom boot)", 0x80000, 0x28000, 0, 0x40000, 5, 5, 0x06000, 0x2000, 0x1FFFE,
     3, 0x4800 + 2 * 0x40000 + 0x4000 + 0x1000 + 0x1000},
    // Two 2 MB chips, bottom boot each; the file crosses into the second
    // (sector 35 at 0x200000), equal to the old image up to the first's
    // last sector.
    {"2xm29f160", "2 x M29F160BB", 0x400000, 0x220000, 0x1F0000, 0x220000, 40, 6, 0x210000, 0x10000,
     0x21E000, 36, 0x13C00 + 2 * 0x220000 + 0x10000 + 0x1000 + 0x2000},
};

inline std::string rowName(const ::testing::TestParamInfo<ChipRow>& info) {
    return std::string(info.param.name);
}

inline std::string text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The log's lines that erase or program the flash.
inline std::vector<std::string> writeLines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("FLASH ", 0) == 0 && (line.find(" erase 0x") != std::string::npos ||
                                             line.find("FLASH chip erase") != std::string::npos ||
                                             line.find("program 0x") != std::string::npos))
            lines.push_back(line);
    return lines;
}

// The bus address and words of a program or erase line.
inline bool opAddress(const std::string& line, uint32_t* address, uint32_t* words) {
    const size_t at = line.find("0x");
    if (at == std::string::npos)
        return false;
    *address = uint32_t(std::stoul(line.substr(at + 2, 6), nullptr, 16));
    *words = 1;
    const size_t open = line.find(" (", at);
    if (open != std::string::npos && line.find("word", open) != std::string::npos)
        *words = uint32_t(std::stoul(line.substr(open + 2)));
    return true;
}

class FlashCart : public ::testing::Test {
  protected:
    TempDir dir, home;
    std::vector<uint8_t> old;

    // The emulator with row's chip holding an old image of seed 7.
    std::unique_ptr<EmulatorMount> mount(const ChipRow& row, std::vector<std::string> extra = {}) {
        old = pseudoRandomBytes(row.busBytes, 7);
        writeFile(dir.file("old.md"), old);
        std::vector<std::string> options = {"--flash",
                                            row.name,
                                            "--rom",
                                            dir.file("old.md"),
                                            "--rom-out",
                                            dir.file("out.md"),
                                            "--log",
                                            dir.file("emu.log"),
                                            "--flash-time-scale",
                                            "0.001"};
        options.insert(options.end(), extra.begin(), extra.end());
        return std::make_unique<EmulatorMount>(options);
    }
    // The file a write puts on it: the old image up to keepUntil, then
    // bytes of its own.
    std::vector<uint8_t> newRom(const ChipRow& row, uint32_t seed = 1) const {
        std::vector<uint8_t> rom(old.begin(), old.begin() + row.keepUntil);
        const std::vector<uint8_t> rest = pseudoRandomBytes(row.romSize - row.keepUntil, seed);
        rom.insert(rom.end(), rest.begin(), rest.end());
        return rom;
    }
    ProcessResult write(const EmulatorMount& emu, const std::vector<uint8_t>& rom,
                        std::vector<std::string> extra = {}) {
        writeFile(dir.file("new.md"), rom);
        std::vector<std::string> argv = {program("roduvo-cli"), "--drive", emu.dir()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.end(), {"write-rom", dir.file("new.md")});
        return run(argv, {{"XDG_DATA_HOME", home.path()}}, 240);
    }
    std::string log() const { return text(readFile(dir.file("emu.log"))); }
    std::string folder() const { return home.path() + "/roduvo/roms-before-write"; }
    // The copies kept before a write, in name order.
    std::vector<std::string> kept() const {
        std::vector<std::string> files;
        if (DIR* d = opendir(folder().c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.')
                    files.push_back(folder() + "/" + e->d_name);
            closedir(d);
        }
        std::sort(files.begin(), files.end());
        return files;
    }
    std::string keptLine(const std::string& file) const {
        return "What the flash held there is kept in " + file + ".\n";
    }
};

} // namespace flashcart
