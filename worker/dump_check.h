// What the worker tells about a finished dump, so that the user knows whether
// it is good: the header checksum, the CRC-32 and SHA-1 of the file, the
// game a DAT knows it as, and a hint when something looks wrong.
#pragma once

#include "device/cartridge_header.h"

#include <QStringList>
#include <cstddef>
#include <cstdint>

class DatIndex;

// Lines for a ROM image of size bytes: "Header checksum: ...", "CRC32: ...",
// "SHA-1: ...", "DAT match: ..." (when dats is not null), and a hint line
// when the checksum is bad or the header's ROM end disagrees with the size.
QStringList romReport(const uint8_t* image, size_t size, const DatIndex* dats);

// Lines for a save image: "CRC32: ...".
QStringList saveReport(const uint8_t* image, size_t size);
