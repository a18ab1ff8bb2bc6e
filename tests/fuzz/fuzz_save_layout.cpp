// A save file read for a write, in any layout: what its size and bytes tell
// (detectSaveFileLayout), its bus image, and that image's file again. The
// first byte chooses the wiring, the next two the window; the rest is the
// file.
#include "cartridge/save_layout.h"
#include "fuzz_input.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const SaveRamLayout wirings[] = {SaveRamLayout::OddBytes, SaveRamLayout::EvenBytes,
                                     SaveRamLayout::Word};
    const SaveLanes lanes(wirings[in.byte() % 3]);
    const uint32_t window = in.u16();
    std::vector<uint8_t> file;
    while (!in.empty())
        file.push_back(in.byte());
    SaveFileLayout layout = SaveFileLayout::Bus;
    if (!detectSaveFileLayout(file, window, lanes, &layout))
        return 0;
    FUZZ_CHECK(file.size() == saveFileSize(layout, window, lanes));
    const std::vector<uint8_t> bus = busImageOf(file, layout, window, lanes);
    FUZZ_CHECK(bus.size() == window);
    // The chip's bytes make the same bus image again, whatever the file's
    // other bytes were.
    const std::vector<uint8_t> again =
        busImageOf(saveFileOf(bus.data(), bus.size(), layout, lanes), layout, window, lanes);
    FUZZ_CHECK(compareSave(bus.data(), again.data(), window, lanes).count == 0);
    return 0;
}
