// The bootloader command set: what the firmware update says to the dumper.
//
// The update keeps a link of its own, apart from the cartridge side's: its
// own drive search (D: to Z:), its own reader and its own command sender.
// It shares the block format and the CRC-16 with device/command_block.h.
// Every operation reports failure as 0 and prints nothing.
#pragma once

#include "device/device_facts.h"

#include <cstdint>

struct UpdateLink {
    char updateDriveLetter; // the drive of the dumper; the last one tried after a failed search
    uint8_t updateIdentity[kIdentitySize]; // identity read at 0x8000 of Y-DRIVER.DMP
};

UpdateLink& updateLink();
void resetUpdateLink();

// Reads 2048 bytes uncached at offset rounded down to 1 KB and copies length
// bytes from offset on into destination. length must be below 1024. Returns
// length, or 0 when destination is null, length is too large, the file
// cannot be opened or the read fails. The scratch buffer is cleared first,
// so bytes past the end of the file read as zeros.
uint32_t readAligned(const char* path, void* destination, uint32_t length, uint32_t offset);

// Searches D: to Z: for a removable drive whose Y-DRIVER.DMP can be read at
// 0x8000; fills updateDriveLetter and updateIdentity.
bool findUpdateDevice();

// Seals the blocks in place and writes them as one CMD.CMD on the update
// drive, through writeNewFile and so by the rule of both command senders
// (writtenCount, device/command_block.h): the count the write reported, 512
// per block when the command went out; 0 when the file cannot be created or
// the write call fails, whatever count it reported. Also 0, with nothing
// written, when length is not a multiple of 512.
int32_t sendUpdateCommand(uint8_t* blocks, int32_t length);

int32_t selectBoot(uint8_t flags); // bit 0: start the bootloader at the next restart
int32_t restartDevice();
int32_t updateInit();
int32_t erasePage(uint32_t address);

// Sends CMD_PAGE_CHECK and reads the answer at once: the page's 16-bit
// check, or 0 when it cannot be read.
uint16_t readPageCheck(uint32_t address);

// Writes data as CMD_WRITE_FLASH blocks of up to 256 bytes each, all in one
// command file. Returns sendUpdateCommand's result: the bytes of command
// file written (512 per 256 bytes of data), 0 when the file cannot be
// created or the write call fails, and 0 for length 0, which writes an empty
// file.
int32_t writeFlash(uint32_t address, const uint8_t* data, uint32_t length);
