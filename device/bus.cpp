#include "device/bus.h"

#include "device/command_block.h"
#include "device/device_link.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {
DeviceHooks g_hooks = {nullptr, nullptr};
}

DeviceHooks& deviceHooks() {
    return g_hooks;
}

int32_t initDevice() {
    CommandBlock block(CMD_DEVICE_INIT);
    g_hooks.busWrite = busWrite;
    g_hooks.busRead = busRead;
    return sendCommand(block.bytes, kBlockSize);
}

int32_t busRead(uint32_t address, uint8_t* destination, uint32_t length) {
    DeviceLink& link = deviceLink();
    const std::string name = deviceFilePath(link.drivePath, DeviceFile::DumpRom);
    if (length >= sizeof link.readScratch)
        return readFileAt(name.c_str(), destination, length, address);
    // Only what this read delivered is passed on: never bytes an earlier
    // read left in the scratch buffer.
    memset(link.readScratch, 0, sizeof link.readScratch);
    const int32_t got =
        readFileAt(name.c_str(), link.readScratch, sizeof link.readScratch, address);
    const uint32_t delivered = got > 0 ? std::min(uint32_t(got), length) : 0;
    memcpy(destination, link.readScratch, delivered);
    return int32_t(delivered);
}

CommandBlock makeBusWriteBlock(int32_t address, int32_t value) {
    CommandBlock block(CMD_BUS_WRITE);
    block.putLe32(kAddressField, uint32_t(address));
    block.putLe16(kBusWriteCountField, 1);
    block.putLe16(kBusWriteValueField, uint16_t(value));
    return block;
}

int32_t busWrite(const int32_t* addresses, const int32_t* values, int32_t count) {
    CommandFile file;
    for (int32_t i = 0; i < count; ++i)
        file.add(makeBusWriteBlock(addresses[i], values[i]));
    return sendCommand(file.data(), file.length());
}
