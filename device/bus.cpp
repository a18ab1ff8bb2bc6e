#include "device/bus.h"

#include <algorithm>
#include <cstring>
#include <string>

void installBusHooks(DeviceLink& link) {
    link.hooks.busWrite = busWrite;
    link.hooks.busRead = busRead;
}

int32_t initDevice(DeviceLink& link) {
    CommandBlock block(CMD_DEVICE_INIT);
    installBusHooks(link);
    return sendCommand(link, block.bytes, kBlockSize);
}

namespace {

// Through the link's handle on the drive: a drive that went away reads
// nothing, even where its folder now shows something else.
int32_t readDumpRom(DeviceLink& link, uint8_t* destination, uint32_t length, uint32_t address) {
    const char* name = deviceFileName(DeviceFile::DumpRom);
    const platform::IoResult r =
        link.keepDumpRomOpen ? link.dumpRom.read(link.drive, name, destination, length, address)
                             : link.drive.read(name, destination, length, address);
    return r.opened ? int32_t(r.count) : 0;
}

} // namespace

int32_t busRead(DeviceLink& link, uint32_t address, uint8_t* destination, uint32_t length) {
    if (length >= sizeof link.readScratch)
        return readDumpRom(link, destination, length, address);
    // Only what this read delivered is passed on: never bytes an earlier
    // read left in the scratch buffer.
    memset(link.readScratch, 0, sizeof link.readScratch);
    const int32_t got = readDumpRom(link, link.readScratch, sizeof link.readScratch, address);
    // The sign test comes before the cast, which would turn a negative count into a huge one. For
    // length 16, got 1024 delivers 16 and got 8 delivers 8.
    const uint32_t delivered = got > 0 ? std::min(uint32_t(got), length) : 0;
    memcpy(destination, link.readScratch, delivered);
    return int32_t(delivered);
}

CommandBlock makeBusWriteBlock(int32_t address, int32_t value) {
    CommandBlock block(CMD_BUS_WRITE);
    block.putLe32(kAddressField, uint32_t(address));
    block.putLe16(kBusWriteCountField, 1);
    // The cast drops the upper half: 0x12345 goes out as bytes 45 23.
    block.putLe16(kBusWriteValueField, uint16_t(value));
    return block;
}

int32_t busWrite(DeviceLink& link, const int32_t* addresses, const int32_t* values, int32_t count) {
    CommandFile file;
    for (int32_t i = 0; i < count; ++i)
        file.add(makeBusWriteBlock(addresses[i], values[i]));
    return sendCommand(link, file.data(), file.length());
}
