#include "cartridge/save_layout.h"

uint32_t saveFileSize(SaveFileLayout layout, uint32_t window, SaveLanes lanes) {
    return layout == SaveFileLayout::Packed ? lanes.bytesIn(window) : window;
}

bool saveFileLayout(size_t fileSize, uint32_t window, SaveLanes lanes, SaveFileLayout* layout) {
    if (window == 0)
        return false;
    if (fileSize == window) {
        *layout = SaveFileLayout::Bus;
        return true;
    }
    if (lanes.layout != SaveRamLayout::Word && fileSize == lanes.bytesIn(window)) {
        *layout = SaveFileLayout::Packed;
        return true;
    }
    return false;
}

bool detectSaveFileLayout(const std::vector<uint8_t>& file, uint32_t window, SaveLanes lanes,
                          SaveFileLayout* layout) {
    if (!saveFileLayout(file.size(), window, lanes, layout))
        return false;
    if (*layout != SaveFileLayout::Bus || file.size() % 2 != 0)
        return true;
    bool oneValue = true;
    for (size_t i = 0; i < file.size(); i += 2) {
        if (file[i] != file[i + 1])
            return true;
        oneValue = oneValue && file[i] == file[0];
    }
    // A file of one value reads the same in every layout: the bus image,
    // as it always was.
    if (!oneValue)
        *layout = SaveFileLayout::Doubled;
    return true;
}

std::vector<uint8_t> busImageOf(const std::vector<uint8_t>& file, SaveFileLayout layout,
                                uint32_t window, SaveLanes lanes) {
    if (layout == SaveFileLayout::Bus)
        return file;
    std::vector<uint8_t> bus(window, 0xFF);
    if (layout == SaveFileLayout::Doubled) {
        // Little-endian words: bus byte x is file byte x ^ 1. An 8-bit chip
        // is read from its own lane, as the emulator that wrote it reads it.
        for (uint32_t offset = 0; offset < window; ++offset) {
            const uint32_t at = (offset ^ 1) < window ? offset ^ 1 : offset;
            if (lanes.holds(offset) && at < file.size())
                bus[offset] = file[at];
        }
        return bus;
    }
    size_t next = 0;
    for (uint32_t offset = 0; offset < window && next < file.size(); ++offset)
        if (lanes.holds(offset))
            bus[offset] = file[next++];
    return bus;
}

void appendSaveFile(const uint8_t* bus, uint32_t from, uint32_t to, SaveFileLayout layout,
                    SaveLanes lanes, std::vector<uint8_t>* out) {
    switch (layout) {
    case SaveFileLayout::Bus:
        out->insert(out->end(), bus + from, bus + to);
        return;
    case SaveFileLayout::Packed:
        for (uint32_t offset = from; offset < to; ++offset)
            if (lanes.holds(offset))
                out->push_back(bus[offset]);
        return;
    case SaveFileLayout::Doubled:
        for (uint32_t offset = from; offset < to; offset += 2) {
            if (offset + 1 == to) { // an odd window's last byte stays as it is
                out->push_back(bus[offset]);
                break;
            }
            if (lanes.layout == SaveRamLayout::Word) {
                out->push_back(bus[offset + 1]);
                out->push_back(bus[offset]);
            } else {
                const uint8_t byte =
                    bus[lanes.layout == SaveRamLayout::OddBytes ? offset + 1 : offset];
                out->push_back(byte);
                out->push_back(byte);
            }
        }
        return;
    }
}

std::vector<uint8_t> saveFileOf(const uint8_t* bus, size_t size, SaveFileLayout layout,
                                SaveLanes lanes) {
    std::vector<uint8_t> file;
    file.reserve(saveFileSize(layout, uint32_t(size), lanes));
    appendSaveFile(bus, 0, uint32_t(size), layout, lanes, &file);
    return file;
}

std::vector<uint8_t> packedOf(const uint8_t* bus, size_t size, SaveLanes lanes) {
    return saveFileOf(bus, size, SaveFileLayout::Packed, lanes);
}

SaveDifference compareSave(const uint8_t* wrote, const uint8_t* read, uint32_t size,
                           SaveLanes lanes) {
    SaveDifference d;
    for (uint32_t offset = 0; offset < size; ++offset) {
        if (!lanes.holds(offset) || wrote[offset] == read[offset])
            continue;
        if (d.count++ == 0) {
            d.first = offset;
            d.wrote = wrote[offset];
            d.read = read[offset];
        }
    }
    return d;
}
