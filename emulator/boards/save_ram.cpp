#include "emulator/boards/save_ram.h"

#include "cartridge/cartridge_bus.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t kWindowSize = kCartridgeBusSize - kSaveRamWindow;

} // namespace

SaveRam::SaveRam(const std::vector<uint8_t>& rom, std::vector<uint8_t> image,
                 const SaveRamWiring& wiring, BoardLog log)
    : image_(std::move(image)), wiring_(wiring), log_(std::move(log)) {
    // Wired to the lanes and as large as the header declares (or the options
    // say), and at least as large as its image.
    SaveRamField field;
    if (rom.size() >= kHeaderEnd)
        field = parseSaveRamField(rom.data());
    lanes_ = wiring_.lanesGiven                      ? wiring_.lanes
             : field.status == SaveRamField::Present ? field.layout
                                                     : SaveRamLayout::OddBytes;
    if (image_.size() > kWindowSize)
        image_.resize(kWindowSize);
    size_ = uint32_t(image_.size());
    if (field.status == SaveRamField::Present && field.end >= kSaveRamWindow)
        size_ = std::max(size_, std::min<uint32_t>(field.end + 1 - kSaveRamWindow, kWindowSize));
    if (image_.size() < size_)
        image_.resize(size_, 0xFF);
}

void SaveRam::reset() {
    mapped_ = false;
    protected_ = false;
}

void SaveRam::setSwitch(uint8_t bits) {
    mapped_ = bits & 1;
    protected_ = bits & 2;
}

bool SaveRam::inWindow(uint32_t address) const {
    return address >= kSaveRamWindow && address - kSaveRamWindow < size_;
}

void SaveRam::read(uint32_t address, uint8_t* out, size_t length) const {
    const uint32_t index = address - kSaveRamWindow;
    const size_t have = index < image_.size() ? std::min(length, image_.size() - index) : 0;
    if (have) // no save file: data() may be null, even for 0 bytes
        memcpy(out, image_.data() + index, have);
    memset(out + have, 0xFF, length - have);
}

void SaveRam::write(uint32_t address, uint16_t value, BusWriteCycle cycle) {
    if (!mapped_ || protected_) {
        log_(formatLine("BUS_WRITE 0x%06X = 0x%04X: ignored, the save RAM is %s", address, value,
                        !mapped_ ? "not mapped" : "write-protected"));
        return;
    }
    log_(formatLine("BUS_WRITE 0x%06X = 0x%04X: save RAM", address, value));
    const uint32_t offset = address - kSaveRamWindow;
    // /UWR carries D15-D8 to the even byte, /LWR D7-D0 to the odd one.
    if (cycle == BusWriteCycle::Word && lanes_ != SaveRamLayout::OddBytes)
        keep(offset, uint8_t(value >> 8));
    if (lanes_ != SaveRamLayout::EvenBytes)
        keep(offset | 1, uint8_t(value));
}

void SaveRam::keep(uint32_t offset, uint8_t byte) {
    if (offset >= size_)
        return;
    if (wiring_.stuckFrom >= 0 && offset >= uint64_t(wiring_.stuckFrom)) {
        log_(formatLine("save RAM 0x%06X does not keep 0x%02X", kSaveRamWindow + offset, byte));
        return;
    }
    image_[offset] = byte;
}
