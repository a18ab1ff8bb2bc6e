#include "emulator/chips/flash_bus_chip.h"

std::unique_ptr<FlashBusChip> FlashBusChip::make(const std::string& name, const FlashFaults& faults,
                                                 double timeScale, FlashClock clock,
                                                 const std::vector<uint8_t>& image,
                                                 std::string* error) {
    std::unique_ptr<FlashBusChip> chip(new FlashBusChip);
    FlashBusChip* self = chip.get();
    chip->cart_ = FlashCartridge::make(
        name, faults, timeScale, std::move(clock),
        [self](const std::string& line) { self->log(line); }, error);
    if (!chip->cart_ || !chip->cart_->load(image, error))
        return nullptr;
    return chip;
}

void FlashBusChip::announce() const {
    log(formatLine("FLASH %s: %zu chip%s, %u bytes on the bus, %zu sectors", cart_->name().c_str(),
                   cart_->chipCount(), cart_->chipCount() == 1 ? "" : "s", cart_->size(),
                   cart_->sectorCount()));
}
