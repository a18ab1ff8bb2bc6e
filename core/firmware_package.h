// The firmware built into the program: the application image of version 310
// of the dumper, the page check the device answers for each of its pages,
// and the checks of the first four bootloader pages of the two bootloader
// builds the image is made for. Generated at build time from the same code
// that the emulated dumper flashes (firmware_images.h).
#pragma once

#include "device/device_facts.h"

#include <cstdint>

struct FirmwarePackage {
    // kApplicationSize bytes: page p goes to kApplicationBase + p * kFlashPageSize
    const uint8_t* image;
    uint16_t pageChecks[kApplicationPages]; // CMD_PAGE_CHECK answer of each page when current
    // The answers for the bootloader's first pages, from kBootloaderBase on,
    // of the two builds the image is made for.
    uint16_t bootSignatureA[kBootSignaturePages];
    uint16_t bootSignatureB[kBootSignaturePages];
    int version; // 310
};

const FirmwarePackage& firmwarePackage();
