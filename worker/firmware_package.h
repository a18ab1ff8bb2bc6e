// The firmware built into the program: the application image of version 310
// of the dumper, the page check the device answers for each of its pages,
// and the checks of the first four bootloader pages of the two bootloader
// builds the image is made for. Generated at build time from the same code
// that the emulated dumper flashes (firmware_images.h).
#pragma once

#include <cstdint>

// What the application firmware reports before its three version digits:
// "GEN_PCB02_FW" "310".
constexpr char kApplicationIdentityPrefix[] = "GEN_PCB02_FW";

struct FirmwarePackage {
    static constexpr int kPages = 30;
    static constexpr int kPageSize = 1024;
    const uint8_t* image;        // kPages * kPageSize bytes, page p at 0x8004000 + 1024 p
    uint16_t pageChecks[kPages]; // CMD_PAGE_CHECK answer of each page when current
    uint16_t bootSignatureA[4];  // answers for 0x8000000, 0x8000400, 0x8000800, 0x8000C00
    uint16_t bootSignatureB[4];
    int version; // 310
};

const FirmwarePackage& firmwarePackage();
