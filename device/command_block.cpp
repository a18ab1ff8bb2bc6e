#include "device/command_block.h"

#include "device/device_link.h"
#include "platform/platform.h"

#include <array>
#include <string>

namespace {

constexpr std::array<uint16_t, 256> makeCrc16Table() {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        // Entry i is the CRC of the single byte i. For i = 1, c starts at 0x0100, seven shifts
        // bring it to 0x8000, and the eighth pushes that bit out and leaves 0x1021.
        uint16_t c = uint16_t(i << 8);
        for (int b = 0; b < 8; ++b)
            c = uint16_t(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
        t[i] = c;
    }
    return t;
}

constexpr auto kCrc16Table = makeCrc16Table();

} // namespace

void CommandBlock::setCode(uint16_t code) {
    putLe16(1, code);
}
uint16_t CommandBlock::code() const {
    return le16(1);
}
void CommandBlock::putLe16(int offset, uint16_t value) {
    bytes[offset] = uint8_t(value);
    bytes[offset + 1] = uint8_t(value >> 8);
}
void CommandBlock::putLe32(int offset, uint32_t value) {
    ::putLe32(bytes + offset, value);
}
uint16_t CommandBlock::le16(int offset) const {
    return getLe16(bytes + offset);
}
uint32_t CommandBlock::le32(int offset) const {
    return getLe32(bytes + offset);
}

uint16_t crc16Xmodem(const uint8_t* data, size_t length) {
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i)
        crc = uint16_t((crc << 8) ^ kCrc16Table[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

uint16_t crc16(const uint8_t* block, int length) {
    // At 2 or less no bytes are covered; without the test, length - 2 could go negative and wrap
    // to a huge size_t.
    return length > 2 ? crc16Xmodem(block, size_t(length - 2)) : 0;
}

bool sealBlocks(uint8_t* blocks, int length) {
    // A partial block would be sealed past the end of the caller's buffer.
    if (length < 0 || length % kBlockSize != 0)
        return false;
    for (int offset = 0; offset < length; offset += kBlockSize) {
        uint8_t* block = blocks + offset;
        block[0] = kBlockTag;
        // The CRC covers the tag in byte 0, so the tag must be set first or blockIsSealed would
        // reject the block. Bytes 510 and 511 are left out, so sealing a block twice gives the
        // same check.
        const uint16_t check = crc16(block, kBlockSize);
        block[kBlockCheckOffset] = uint8_t(check >> 8);
        block[kBlockCheckOffset + 1] = uint8_t(check);
    }
    return true;
}

bool blockIsSealed(const uint8_t* block) {
    const uint16_t check = crc16(block, kBlockSize);
    return block[0] == kBlockTag && block[kBlockCheckOffset] == uint8_t(check >> 8) &&
           block[kBlockCheckOffset + 1] == uint8_t(check);
}

namespace {

int32_t sendThrough(const platform::DriveRoot& drive, uint8_t* blocks, int32_t length) {
    if (!sealBlocks(blocks, length))
        return 0;
    return writtenCount(
        drive.createAndWrite(deviceFileName(DeviceFile::Command), blocks, uint32_t(length)));
}

} // namespace

int32_t sendCommandTo(const std::string& root, uint8_t* blocks, int32_t length) {
    if (!sealBlocks(blocks, length))
        return 0;
    // A link that never found its drive has no folder: nothing to write to.
    if (root.empty())
        return 0;
    // The folder must still be a dumper's: the empty folder an unplugged
    // drive leaves on the host disk gets no command file.
    platform::DriveRoot drive;
    if (!drive.open(root) || !drive.holds(deviceFileName(DeviceFile::Identity)))
        return 0;
    return sendThrough(drive, blocks, length);
}

int32_t sendCommand(DeviceLink& link, uint8_t* blocks, int32_t length) {
    return sendThrough(link.drive, blocks, length);
}

int32_t writtenCount(const platform::IoResult& result) {
    // A write call that failed may still report bytes (WriteFile does when
    // the drive goes away mid-write): a command cut short is not one sent.
    return result.opened && result.ok ? int32_t(result.count) : 0;
}

int32_t writeNewFile(const char* path, const void* data, int32_t length) {
    // The cast below would turn -1 into a length of 4294967295.
    if (length < 0)
        return 0;
    return writtenCount(platform::createAndWrite(path, data, uint32_t(length)));
}
