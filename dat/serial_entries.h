// Which of the DAT entries that list a cartridge header's serial may name
// the cartridge. Info and the dump report take the same ones.
#pragma once

#include "cartridge/cartridge_header.h"
#include "dat/index.h"

#include <algorithm>

inline qint64 datEntrySize(const DatEntry& entry) {
    return entry.size;
}
inline qint64 datEntrySize(const DatEntry* entry) {
    return entry->size;
}

// entries (what a DatIndex lists for the serial in image's header, as
// entries or as pointers to them) less those serialEntryFits rules out: all
// of them for a placeholder serial, else those whose size is not the
// header's. image holds at least kHeaderEnd bytes.
template <typename Entries> Entries entriesNamingCartridge(const uint8_t* image, Entries entries) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [image](const auto& entry) {
                                     return !serialEntryFits(image, datEntrySize(entry));
                                 }),
                  entries.end());
    return entries;
}
