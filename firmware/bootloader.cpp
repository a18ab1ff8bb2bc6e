#include "firmware/bootloader.h"

#include "device/command_block.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

UpdateLink g_update = {};

// Answers are read as two whole kilobytes from a kilobyte boundary, which
// meets every sector rule of an uncached read.
constexpr uint32_t kReadUnit = 1024;
constexpr uint32_t kScratchSize = 2 * kReadUnit;

int32_t sendSingle(uint16_t code, uint32_t address = 0) {
    CommandBlock block(code);
    block.putLe32(kAddressField, address);
    return sendUpdateCommand(block.bytes, kBlockSize);
}

} // namespace

UpdateLink& updateLink() {
    return g_update;
}
void resetUpdateLink() {
    memset(&g_update, 0, sizeof g_update);
}

uint32_t readAligned(const char* path, void* destination, uint32_t length, uint32_t offset) {
    // The copy starts at offset % kReadUnit and must stay inside the scratch.
    if (!destination || length >= kReadUnit)
        return 0;
    alignas(4096) uint8_t scratch[kScratchSize];
    memset(scratch, 0, sizeof scratch);
    const platform::IoResult r =
        platform::readUncached(path, scratch, kScratchSize, offset / kReadUnit * kReadUnit);
    if (!r.opened || !r.ok)
        return 0;
    memcpy(destination, scratch + offset % kReadUnit, length);
    return length;
}

bool findUpdateDevice() {
    const uint32_t present = platform::logicalDrives();
    for (int letter = 'D' - 'A'; letter <= 'Z' - 'A'; ++letter) {
        if (!(present & (1u << letter)))
            continue;
        g_update.updateDriveLetter = char('A' + letter);
        const char root[3] = {g_update.updateDriveLetter, ':', 0};
        if (platform::driveType(root) != platform::DriveRemovable)
            continue;
        const std::string name = deviceFilePath(g_update.updateDriveLetter, DeviceFile::Identity);
        // A file that ends before the identity is no dumper, however it
        // reads: the cartridge side's search passes it over too.
        alignas(4096) uint8_t scratch[kScratchSize];
        const platform::IoResult r =
            platform::readUncached(name.c_str(), scratch, kScratchSize, kIdentityOffset);
        if (r.opened && r.ok && r.count > 0) {
            memset(g_update.updateIdentity, 0, sizeof g_update.updateIdentity);
            memcpy(g_update.updateIdentity, scratch,
                   std::min<size_t>(r.count, sizeof g_update.updateIdentity));
            return true;
        }
    }
    return false;
}

int32_t sendUpdateCommand(uint8_t* blocks, int32_t length) {
    return sendCommandTo(driveName(g_update.updateDriveLetter), blocks, length);
}

int32_t selectBoot(uint8_t flags) {
    CommandBlock block(CMD_SELECT_BOOT);
    block.bytes[kSelectBootField] = (flags & 1) ? 0x01 : 0x00;
    return sendUpdateCommand(block.bytes, kBlockSize);
}

int32_t restartDevice() {
    return sendSingle(CMD_RESTART);
}
int32_t updateInit() {
    return sendSingle(CMD_UPDATE_INIT);
}
int32_t erasePage(uint32_t address) {
    return sendSingle(CMD_ERASE_PAGE, address);
}

uint16_t readPageCheck(uint32_t address) {
    // Not looked at: a check that never went out leaves an answer that does
    // not match, the previous one or none.
    sendSingle(CMD_PAGE_CHECK, address);
    // The device has the answer ready as soon as the command has arrived.
    const std::string name = deviceFilePath(g_update.updateDriveLetter, DeviceFile::Identity);
    uint8_t answer[2] = {};
    if (readAligned(name.c_str(), answer, sizeof answer, kPageCheckAnswerOffset) == 0)
        return 0;
    return uint16_t(answer[0] | answer[1] << 8);
}

int32_t writeFlash(uint32_t address, const uint8_t* data, uint32_t length) {
    const uint32_t chunks = (length + kFlashWriteMaxData - 1) / kFlashWriteMaxData;
    CommandFile file;
    for (uint32_t i = 0; i < chunks; ++i) {
        const uint32_t from = i * kFlashWriteMaxData;
        const uint32_t n = std::min(length - from, kFlashWriteMaxData);
        CommandBlock block(CMD_WRITE_FLASH);
        block.putLe32(kAddressField, address + from);
        block.putLe16(kFlashWriteLengthField, uint16_t(n));
        memcpy(block.bytes + kFlashWriteDataField, data + from, n);
        file.add(block);
    }
    return sendUpdateCommand(file.data(), file.length());
}
