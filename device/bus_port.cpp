#include "device/bus_port.h"

#include "device/bus.h"
#include "device/command_block.h"
#include "device/device_facts.h"

bool BusPort::peek(uint32_t address, uint16_t* value) {
    // A drive read under uncached I/O starts and ends on a sector: the
    // sector that holds the address is read, and the word or byte taken out.
    alignas(4096) uint8_t sector[kSectorSize];
    const uint32_t start = address / kSectorSize * kSectorSize;
    if (!read(start, sector, kSectorSize))
        return false;
    const uint32_t at = address - start;
    *value = (address & 1) ? sector[at] : uint16_t(sector[at] << 8 | sector[at + 1]);
    return true;
}

bool LinkBusPort::write(const BusWrite* writes, size_t count) {
    if (count == 0)
        return true;
    std::vector<int32_t> addresses(count), values(count);
    for (size_t i = 0; i < count; ++i) {
        addresses[i] = int32_t(writes[i].address);
        values[i] = writes[i].value;
    }
    return busWrite(link_, addresses.data(), values.data(), int32_t(count)) ==
           int32_t(count) * kBlockSize;
}

bool LinkBusPort::read(uint32_t address, uint8_t* destination, uint32_t length) {
    return busRead(link_, address, destination, length) == int32_t(length);
}
