#include "cartridge/save_layout.h"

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

std::vector<uint8_t> busImageOf(const std::vector<uint8_t>& file, SaveFileLayout layout,
                                uint32_t window, SaveLanes lanes) {
    if (layout == SaveFileLayout::Bus)
        return file;
    std::vector<uint8_t> bus(window, 0xFF);
    size_t next = 0;
    for (uint32_t offset = 0; offset < window && next < file.size(); ++offset)
        if (lanes.holds(offset))
            bus[offset] = file[next++];
    return bus;
}

std::vector<uint8_t> packedOf(const uint8_t* bus, size_t size, SaveLanes lanes) {
    std::vector<uint8_t> packed;
    packed.reserve(lanes.bytesIn(uint32_t(size)));
    for (size_t offset = 0; offset < size; ++offset)
        if (lanes.holds(uint32_t(offset)))
            packed.push_back(bus[offset]);
    return packed;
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
