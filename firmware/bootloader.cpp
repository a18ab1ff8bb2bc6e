#include "firmware/bootloader.h"

#include "device/command_block.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Answers are read as two whole kilobytes from a kilobyte boundary, which
// meets every sector rule of an uncached read.
constexpr uint32_t kReadUnit = 1024;
constexpr uint32_t kScratchSize = 2 * kReadUnit;

int32_t sendSingle(UpdateLink& link, uint16_t code, uint32_t address = 0) {
    CommandBlock block(code);
    block.putLe32(kAddressField, address);
    return sendUpdateCommand(link, block.bytes, kBlockSize);
}

} // namespace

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

bool findUpdateDevice(UpdateLink& link, const platform::DriveList& drives) {
    const platform::DriveTable table(drives);
    const uint32_t present = table.present();
    for (int letter = 'D' - 'A'; letter <= 'Z' - 'A'; ++letter) {
        if (!(present & (1u << letter)))
            continue;
        link.updateDriveLetter = char('A' + letter);
        const char root[3] = {link.updateDriveLetter, ':', 0};
        if (table.type(root) != platform::DriveRemovable)
            continue;
        const std::string folder = table.root(root);
        if (folder.empty())
            continue;
        const std::string name = deviceFileIn(folder, DeviceFile::Identity);
        // A file that ends before the identity is no dumper, however it
        // reads: the cartridge side's search passes it over too.
        alignas(4096) uint8_t scratch[kScratchSize];
        const platform::IoResult r =
            platform::readUncached(name.c_str(), scratch, kScratchSize, kIdentityOffset);
        if (r.opened && r.ok && r.count > 0) {
            memset(link.updateIdentity, 0, sizeof link.updateIdentity);
            memcpy(link.updateIdentity, scratch,
                   std::min<size_t>(r.count, sizeof link.updateIdentity));
            link.root = folder;
            return true;
        }
    }
    return false;
}

int32_t sendUpdateCommand(UpdateLink& link, uint8_t* blocks, int32_t length) {
    return sendCommandTo(link.root, blocks, length);
}

int32_t selectBoot(UpdateLink& link, uint8_t flags) {
    CommandBlock block(CMD_SELECT_BOOT);
    block.bytes[kSelectBootField] = (flags & 1) ? 0x01 : 0x00;
    return sendUpdateCommand(link, block.bytes, kBlockSize);
}

int32_t restartDevice(UpdateLink& link) {
    return sendSingle(link, CMD_RESTART);
}
int32_t updateInit(UpdateLink& link) {
    return sendSingle(link, CMD_UPDATE_INIT);
}
int32_t erasePage(UpdateLink& link, uint32_t address) {
    return sendSingle(link, CMD_ERASE_PAGE, address);
}

uint16_t readPageCheck(UpdateLink& link, uint32_t address) {
    // Not looked at: a check that never went out leaves an answer that does
    // not match, the previous one or none.
    sendSingle(link, CMD_PAGE_CHECK, address);
    // The device has the answer ready as soon as the command has arrived.
    if (link.root.empty())
        return 0;
    const std::string name = deviceFileIn(link.root, DeviceFile::Identity);
    uint8_t answer[2] = {};
    if (readAligned(name.c_str(), answer, sizeof answer, kPageCheckAnswerOffset) == 0)
        return 0;
    return uint16_t(answer[0] | answer[1] << 8);
}

int32_t writeFlash(UpdateLink& link, uint32_t address, const uint8_t* data, uint32_t length) {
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
    return sendUpdateCommand(link, file.data(), file.length());
}
