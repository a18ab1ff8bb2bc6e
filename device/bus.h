// Cartridge bus access through the dumper.
//
// DUMP.ROM is the cartridge bus: file offset = bus address. Bus writes (bank
// registers, save RAM enable) travel as CMD_BUS_WRITE blocks, one block per
// (address, value) pair, all pairs of one call in one command file.
#pragma once

#include "device/command_block.h"

#include <cstdint>

struct DeviceHooks {
    // Writes values[i] (low 16 bits) to addresses[i], i < count, in order.
    // Returns the bytes of command file written (512 * count), 0 on failure.
    int32_t (*busWrite)(const int32_t* addresses, const int32_t* values, int32_t count);
    // Reads length bytes from bus address into destination. Returns the
    // bytes delivered, 0 on failure.
    int32_t (*busRead)(uint32_t address, uint8_t* destination, uint32_t length);
};

// Empty until the first initDevice; then always busRead and busWrite below.
DeviceHooks& deviceHooks();

// Fills deviceHooks (whatever happens next) and sends CMD_DEVICE_INIT.
// Returns the bytes of command file written: 512, or 0 on failure.
int32_t initDevice();

// Lengths of 1024 bytes or more are read straight into destination, which
// must then be sector-aligned. Shorter reads cost a full 1024-byte device
// read into the link's scratch buffer, of which the first length bytes, or
// as many as the device delivered, are copied. Returns the bytes delivered:
// fewer than length at the end of the bus or when the device stops
// answering, 0 when it cannot be read at all.
int32_t busRead(uint32_t address, uint8_t* destination, uint32_t length);

// count pairs in one command file; a count of 0 or less writes an empty
// CMD.CMD and returns 0.
int32_t busWrite(const int32_t* addresses, const int32_t* values, int32_t count);

// One CMD_BUS_WRITE block: address at 3..6, the constant 1 at 7..8, the low
// 16 bits of value at 9..10, all little-endian.
CommandBlock makeBusWriteBlock(int32_t address, int32_t value);
