// What the dumper says it runs: the 16 bytes at 0x8000 of Y-DRIVER.DMP.
//
//   "GEN_PCB02_FW310"   application firmware, version 310 (bytes 12..15)
//   "BOOT_GEN301"       bootloader builds A and B (and unknown ones)
//   "BOOT_GEN_V2_400"   the V2 bootloader, which takes any image
//
// The bytes come from the device: unused ones are 0x00, but nothing
// guarantees a terminating zero, so the parse stays within the 16.
#pragma once

#include "device/device_facts.h"

#include <cstdint>
#include <string>

struct IdentityInfo {
    enum Program {
        Unsupported,  // nothing this program can update
        Application,  // "GEN_PCB02_FW3..": a 3xx application firmware
        Bootloader,   // "BOOT_GEN301"
        BootloaderV2, // "BOOT_GEN_V2_400"
    };

    std::string text;           // the bytes up to the first zero, for the log
    bool isApplication = false; // starts with "GEN_PCB02_FW", whatever the version
    long version = 0;           // strtol of bytes 12..15; 0 when no digits
    Program program = Unsupported;
};

IdentityInfo parseIdentity(const uint8_t bytes[kIdentitySize]);
