// What the dumper is, as far as the program can see it, each fact once and
// with its reason: the files it serves, where its answers lie, what it
// reports, how its flash is laid out and how long it takes. The program, its
// firmware update and the emulated dumper all name these instead of
// repeating them.
#pragma once

#include "cartridge/cartridge_bus.h"

#include <cstdint>
#include <string>

// --- The drive -------------------------------------------------------------

// The three files in the root of the dumper's drive. The device serves them
// from its own memory; nothing else on the drive means anything to it.
enum class DeviceFile {
    Identity, // answers: a page check at 0, the identity at kIdentityOffset
    DumpRom,  // the cartridge bus: file offset = bus address
    Command,  // commands, as 512-byte blocks (command_block.h)
};

constexpr const char* deviceFileName(DeviceFile file) {
    switch (file) {
    case DeviceFile::Identity:
        return "Y-DRIVER.DMP";
    case DeviceFile::DumpRom:
        return "DUMP.ROM";
    case DeviceFile::Command:
        return "CMD.CMD";
    }
    return "";
}

// The path of a device file on the drive whose root is drive ("E:" gives
// "E:\CMD.CMD"), as the drive search names files; platform/ maps them. The
// emulator, whose mount is the drive's root, asks with an empty drive and
// '/'.
inline std::string deviceFilePath(const std::string& drive, DeviceFile file,
                                  char separator = '\\') {
    return drive + separator + deviceFileName(file);
}
// A device file in a drive's native folder, as platform::driveRoot gives it
// (with its separator at the end): the path a link uses once it has found
// its drive, whatever the drive letters come to mean later.
inline std::string deviceFileIn(const std::string& root, DeviceFile file) {
    return root + deviceFileName(file);
}

// The drive has 512-byte sectors: an uncached read must start and end on
// one, or the system refuses it.
constexpr uint32_t kSectorSize = 512;

// --- The identity ----------------------------------------------------------

// Y-DRIVER.DMP delivers bytes at 0x8000 only on a dumper: the 16 found there
// name the program it runs. A text, zero-terminated when shorter; a text of
// 16 characters has no zero after it.
constexpr uint32_t kIdentityOffset = 0x8000;
constexpr int kIdentitySize = 16;

// The application firmware reports its name, then its version as three
// decimal digits: "GEN_PCB02_FW" "310".
constexpr char kApplicationIdentityPrefix[] = "GEN_PCB02_FW";
constexpr int kIdentityVersionOffset = sizeof kApplicationIdentityPrefix - 1;
// Its 3xx line is the one the built-in image is made for; the update leaves
// any other alone.
constexpr char kUpdatableVersionDigit = '3';

// Bootloader builds A and B report the same identity (and so do builds the
// image was not made for): the page checks of their first pages tell them
// apart (kBootSignaturePages).
constexpr char kBootloaderIdentity[] = "BOOT_GEN301";
// The V2 bootloader takes any application image, so its build is not
// checked.
constexpr char kBootloaderV2Identity[] = "BOOT_GEN_V2_400";
// What every bootloader's identity begins with. A dumper that reports one
// waits for an update to finish and serves no cartridge.
constexpr char kBootloaderIdentityPrefix[] = "BOOT_";

// --- The cartridge bus -----------------------------------------------------

// DUMP.ROM is the cartridge bus (cartridge/cartridge_bus.h), file offset =
// address. A read cycle of the bus is a 16-bit word: the byte at an even
// file offset is D15-D8 of the word there, the byte after it D7-D0.

// The write contract: what one CMD_BUS_WRITE block does on the cartridge
// bus. The dumper makes exactly two kinds of write cycle, chosen by the
// address's lowest bit:
//   - even address: a word write, both strobes (/UWR and /LWR) active,
//     D15-D0 = the block's 16-bit value;
//   - odd address: a byte write, the lower strobe (/LWR) alone, D7-D0 = the
//     value's low byte (its high byte is not driven).
// It cannot make a byte write on the upper strobe alone (D15-D8 at an even
// address without /LWR): a board that needs one cannot be driven by this
// dumper and is refused before its first write. Writes to 0xA13000-0xA130FF
// assert /TIME, as the console's do, which is where boards keep their
// registers.
enum class BusWriteCycle {
    Word,      // even address: /UWR and /LWR, D15-D0
    LowerByte, // odd address: /LWR, D7-D0
};
constexpr BusWriteCycle busWriteCycleAt(uint32_t address) {
    return (address & 1) ? BusWriteCycle::LowerByte : BusWriteCycle::Word;
}
// The range of the cartridge's /TIME registers (bank and save RAM switches).
constexpr uint32_t kTimeRegistersBegin = 0xA13000;
constexpr uint32_t kTimeRegistersEnd = 0xA13100;

// --- Flash and the firmware update -----------------------------------------

// 48 KB of flash in 1 KB pages, from 0x8000000 where the CPU starts: the
// bootloader first, the application right after it. Erase, check and write
// go by page.
constexpr uint32_t kFlashBase = 0x8000000;
constexpr uint32_t kFlashSize = 48 * 1024;
constexpr uint32_t kFlashPageSize = 1024;
constexpr uint32_t kBootloaderBase = kFlashBase;
constexpr uint32_t kBootloaderSize = 16 * 1024;
constexpr uint32_t kApplicationBase = 0x8004000;
constexpr int kApplicationPages = 30;
constexpr uint32_t kApplicationSize = kApplicationPages * kFlashPageSize;
static_assert(kApplicationBase == kBootloaderBase + kBootloaderSize,
              "the application starts where the bootloader ends");
static_assert(kApplicationBase + kApplicationSize <= kFlashBase + kFlashSize,
              "the application fits the flash");

// The page checks of the bootloader's first 4 pages are the signature of its
// build; the image is made for some builds only.
constexpr int kBootSignaturePages = 4;

// The answer to a page check: 2 bytes, little-endian, at the start of
// Y-DRIVER.DMP, ready as soon as the command has arrived.
constexpr uint32_t kPageCheckAnswerOffset = 0;

// After CMD_RESTART the drive goes away while the device restarts; 5 s is
// what it needs before the new program takes commands.
constexpr int kRestartSeconds = 5;
// The device erases a page within 100 ms and takes no command for it before.
constexpr int kEraseWaitMs = 100;
// A restart takes the drive away for a second or two; after the last one the
// update allows it ten to come back before it tells the user to replug it.
constexpr int kComeBackMs = 10000;
