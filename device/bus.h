// Cartridge bus access through the dumper.
//
// DUMP.ROM is the cartridge bus: file offset = bus address. Bus writes (bank
// registers, save RAM enable) travel as CMD_BUS_WRITE blocks, one block per
// (address, value) pair, all pairs of one call in one command file. Every
// operation acts on the link that found the dumper (device_link.h).
#pragma once

#include "device/command_block.h"
#include "device/device_link.h"

#include <cstdint>

// Fills link.hooks (whatever happens next) and sends CMD_DEVICE_INIT.
// Returns the bytes of command file written: 512, or 0 on failure.
int32_t initDevice(DeviceLink& link);

// Installs busRead and busWrite in link.hooks and sends nothing: for a
// dumper that its session has initialised already.
void installBusHooks(DeviceLink& link);

// Lengths of 1024 bytes or more are read straight into destination, which
// must then be sector-aligned. Shorter reads cost a full 1024-byte device
// read into the link's scratch buffer, of which the first length bytes, or
// as many as the device delivered, are copied. Returns the bytes delivered:
// fewer than length at the end of the bus or when the device stops
// answering, 0 when it cannot be read at all.
int32_t busRead(DeviceLink& link, uint32_t address, uint8_t* destination, uint32_t length);

// count pairs in one command file; a count of 0 or less writes an empty
// CMD.CMD and returns 0.
int32_t busWrite(DeviceLink& link, const int32_t* addresses, const int32_t* values, int32_t count);

// One CMD_BUS_WRITE block: address at 3..6, the constant 1 at 7..8, the low
// 16 bits of value at 9..10, all little-endian.
CommandBlock makeBusWriteBlock(int32_t address, int32_t value);
