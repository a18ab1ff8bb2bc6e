// The bootloader command set: what the firmware update says to the dumper.
//
// The update keeps a link of its own, apart from the cartridge side's: its
// own drive search (D: to Z:), its own reader and its own command sender.
// It shares the block format and the CRC-16 with device/command_block.h.
// Every operation acts on the UpdateLink that the search filled, reports
// failure as 0 and prints nothing.
#pragma once

#include "device/device_facts.h"
#include "platform/platform.h"

#include <cstdint>

#include <string>

struct UpdateLink {
    char updateDriveLetter = 0; // the drive of the dumper; the last one tried after a failed search
    uint8_t updateIdentity[kIdentitySize] = {}; // identity read at 0x8000 of Y-DRIVER.DMP
    // The found drive's native folder (platform::driveRoot): the commands
    // go there even while the dumper restarts and the drive letters change.
    std::string root;
};

// Reads 2048 bytes uncached at offset rounded down to 1 KB and copies length
// bytes from offset on into destination. length must be below 1024.
// Returns length when the read succeeded, even when the file ended earlier:
// the scratch buffer is cleared first, so bytes past its end read as zeros.
// 0 when destination is null, length is 1024 or more, the file cannot be
// opened or the read fails; destination is then untouched, and the caller
// has no answer.
uint32_t readAligned(const char* path, void* destination, uint32_t length, uint32_t offset);

// Searches D: to Z: for a removable drive whose Y-DRIVER.DMP can be read at
// 0x8000, whatever its identity says. True when one is found:
// updateDriveLetter names it and updateIdentity holds its 16 bytes, and
// every later operation goes to that drive. False when none is: no command
// may be sent then (updateDriveLetter names the last letter tried and
// updateIdentity keeps what it held). The drives are the program's, in one
// look.
bool findUpdateDevice(UpdateLink& link,
                      const platform::DriveList& drives = platform::DriveList::fromEnvironment());

// Seals the blocks in place and writes them as one CMD.CMD on the update
// drive, through sendCommandTo and so by the rule of both command senders
// (writtenCount, device/command_block.h): the count the write reported, 512
// per block when the command went out; 0 when the file cannot be created or
// the write call fails, whatever count it reported. Also 0, with nothing
// written, when length is not a multiple of 512.
//
// The device answers no command: a count says the file reached the drive,
// not that the device acted on it. What a command did shows only in later
// reads, the page checks and the identity. The commands below all return
// this result.
int32_t sendUpdateCommand(UpdateLink& link, uint8_t* blocks, int32_t length);

// Chooses the program the next restart starts: bit 0 of flags set, the
// bootloader; clear, the application. 512 when the command went out, 0 when
// it did not. Nothing changes until restartDevice, so a caller that checks
// what the device runs after the restart may ignore it.
int32_t selectBoot(UpdateLink& link, uint8_t flags);

// Restarts the device into the program selectBoot chose; its drive goes away
// and comes back after a second or two. 512 when the command went out; 0
// when it did not, but also when the device took it and went away before
// the write could be confirmed (the drive vanishes under the sync). A 0 says
// nothing sure, so callers look for the device to come back instead.
int32_t restartDevice(UpdateLink& link);

// Opens the bootloader's flash for erasing and writing. 512 when the command
// went out, 0 when it did not: after a restart, the sign that the drive is
// not back, and the update must stop before it erases anything.
int32_t updateInit(UpdateLink& link);

// Erases the 1 KB page at address, which the device needs kEraseWaitMs for.
// 512 when the command went out, 0 when it did not. A caller that checks the
// page after writing it may ignore the result: a page that was not erased
// does not verify.
int32_t erasePage(UpdateLink& link, uint32_t address);

// Sends CMD_PAGE_CHECK and reads the answer at once, with no wait: the
// page's 16-bit check. 0 when the answer cannot be read, which the caller
// cannot tell from an answer of 0 and compares like one. The send's own
// result is not looked at: without it the device keeps its previous answer
// (another page's, or this one's before a write), or the read fails, and
// either does not match what the caller expects.
uint16_t readPageCheck(UpdateLink& link, uint32_t address);

// Writes data as CMD_WRITE_FLASH blocks of up to 256 bytes each, all in one
// command file. Returns sendUpdateCommand's result: the bytes of command
// file written (512 per 256 bytes of data), 0 when the file cannot be
// created or the write call fails, and 0 for length 0, which writes an empty
// file. Like erasePage's, the result may be ignored by a caller that checks
// the page afterwards.
int32_t writeFlash(UpdateLink& link, uint32_t address, const uint8_t* data, uint32_t length);
