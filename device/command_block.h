// Command blocks, the checksums, and the writing of command files.
//
// The dumper takes commands only as the content of CMD.CMD in the root of its
// drive: a run of 512-byte blocks, each one
//
//   byte 0        tag 0x5A ('Z')
//   bytes 1..2    command code, little-endian
//   bytes 3..509  payload, little-endian fields, unused bytes 0x00
//   bytes 510..511 CRC-16/XMODEM of bytes 0..509, big-endian
//
// The byte order is mixed on purpose: that is how the device firmware reads
// it. The emulated dumper decodes blocks with the same code.
#pragma once

#include "cartridge/byte_order.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
struct IoResult;
}
struct DeviceLink;

constexpr int kBlockSize = 512;
constexpr uint8_t kBlockTag = 0x5A;
constexpr int kBlockCheckOffset = 510;

// Codes of the cartridge command set and of the bootloader command set.
enum CommandCode : uint16_t {
    CMD_DEVICE_INIT = 0x0113,
    CMD_BUS_WRITE = 0x0613,
    CMD_SELECT_BOOT = 0x07F0,
    CMD_UPDATE_INIT = 0x0AF0,
    CMD_ERASE_PAGE = 0xE0F0,
    CMD_PAGE_CHECK = 0xE2F0,
    CMD_WRITE_FLASH = 0xE4F0,
    CMD_RESTART = 0xFFF0,
};

// Payload fields (byte offsets in the block), little-endian like the code.
constexpr int kAddressField = 3;          // 32-bit bus or flash address
constexpr int kBusWriteCountField = 7;    // 16-bit, always 1
constexpr int kBusWriteValueField = 9;    // 16-bit: the cartridge bus is 16 bits wide
constexpr int kSelectBootField = 4;       // 0x01: the bootloader at the next restart
constexpr int kFlashWriteLengthField = 7; // 16-bit, 1..kFlashWriteMaxData
constexpr int kFlashWriteDataField = 12;
constexpr uint32_t kFlashWriteMaxData = 256; // data bytes a block carries at most

// One block of a command file, cleared at construction.
struct CommandBlock {
    uint8_t bytes[kBlockSize] = {};

    explicit CommandBlock(uint16_t code = 0) { setCode(code); }
    void setCode(uint16_t code);
    uint16_t code() const;
    void putLe16(int offset, uint16_t value);
    void putLe32(int offset, uint32_t value);
    uint16_t le16(int offset) const;
    uint32_t le32(int offset) const;
};
static_assert(sizeof(CommandBlock) == kBlockSize, "a command block is 512 bytes");

// Blocks that travel together as one command file, in the order added: the
// device takes all of them or, when the file never arrives, none.
struct CommandFile {
    std::vector<uint8_t> bytes;

    void add(const CommandBlock& block) {
        bytes.insert(bytes.end(), block.bytes, block.bytes + kBlockSize);
    }
    uint8_t* data() { return bytes.data(); }
    int32_t length() const { return int32_t(bytes.size()); }
};

// CRC-16/XMODEM over the first length - 2 bytes of a block (bytes 0..509 of
// a 512-byte block): poly 0x1021, init 0, no reflection, no final XOR.
uint16_t crc16(const uint8_t* block, int length);

// The same CRC-16/XMODEM over any run of bytes (the device's page checks).
uint16_t crc16Xmodem(const uint8_t* data, size_t length);

// Writes the tag and the check into every block of a buffer of length bytes.
// Returns false, touching nothing, when length is not a multiple of 512.
bool sealBlocks(uint8_t* blocks, int length);

// Device side: true when a block carries the tag and a matching check.
bool blockIsSealed(const uint8_t* block);

// The one rule of both command senders (sendCommand here, sendUpdateCommand
// of the firmware update) for what a write of a file counts as: 0 when the
// file could not be created or the write call failed, whatever count the
// call reported on its way to failing; otherwise the count it reported,
// which the caller may compare with what it asked for. A failed write is
// never taken for a command that went out.
int32_t writtenCount(const platform::IoResult& result);

// Seals the blocks in place and writes them as one CMD.CMD in the drive
// folder root (a platform::driveRoot, separator included). Returns what
// writeNewFile returns: the byte count the write reported (512 * n when the
// command went out), or 0 when the file cannot be created or the write call
// fails (writtenCount). Also 0, with nothing written, when length is not a
// multiple of 512. A length of 0 creates an empty CMD.CMD and returns 0.
// Callers take 0 for a command that did not reach the device. Both command
// senders, the cartridge side's and the firmware update's, are this one call
// on their own drive.
int32_t sendCommandTo(const std::string& root, uint8_t* blocks, int32_t length);

// sendCommandTo the drive that found the link.
int32_t sendCommand(DeviceLink& link, uint8_t* blocks, int32_t length);

// Creates path or replaces an existing file and writes length bytes in one
// write. Returns writtenCount of that write: the count the write reported,
// 0 when the file cannot be created or the write call fails (and for a
// negative length).
int32_t writeNewFile(const char* path, const void* data, int32_t length);
