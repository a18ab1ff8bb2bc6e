// The firmware of the emulated dumper, made by one generator.
//
// The emulator flashes these images and the program's built-in firmware
// package is generated from the same code at build time, so the two cannot
// drift apart. The images are not real ARM code, but they have the layout
// that matters to the update procedure, the device's (device_facts.h):
//
//   flash 0x8000000 .. 0x800BFFF, 48 KB in 1 KB pages
//   0x8000000 .. 0x8003FFF   bootloader (16 pages)
//   0x8004000 .. 0x800B7FF   application (30 pages)
//
// Each image carries its identity text at offset 0x100 ("GEN_PCB02_FW310",
// "BOOT_GEN301", ...), which the device reports at 0x8000 of Y-DRIVER.DMP.
// An application image ends in the CRC-32 of the rest, which a bootloader
// checks before it starts the application.
#pragma once

#include "device/device_facts.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fw {

// Where an image keeps its identity text: past the vector table.
constexpr uint32_t kImageIdentityOffset = 0x100;
constexpr int kPackageVersion = 310; // the version built into the program

enum class Bootloader { A, B, V2, Other };

// Parses "a", "b", "v2", "other"; false for anything else.
bool parseBootloader(const std::string& name, Bootloader* out);

// The application image of a version (0..999): 30720 bytes.
std::vector<uint8_t> applicationImage(int version);

// A bootloader build: 16384 bytes.
std::vector<uint8_t> bootloaderImage(Bootloader build);

// The identity an image reports: up to 16 bytes of text at
// kImageIdentityOffset.
std::string imageIdentity(const std::vector<uint8_t>& image);
std::string imageIdentity(const uint8_t* image, size_t size);

// True when an application image (or the flash's application area) is whole:
// its last 4 bytes are the CRC-32 of the bytes before them.
bool applicationIsValid(const uint8_t* image, size_t size);

// The page check the device answers: CRC-16/XMODEM of a 1 KB page.
uint16_t pageCheck(const uint8_t* page);

} // namespace fw
