// The sizes people type for --size and --ram-size: 4194304, 0x400000, 4M,
// 512K, 32Mbit.
#include "cartridge/size_text.h"
#include "fuzz_input.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    uint32_t bytes = 0;
    if (!parseSizeText(text, &bytes))
        return 0;
    FUZZ_CHECK(bytes != 0);
    // Whatever was accepted reads back the same written as plain bytes.
    uint32_t again = 0;
    FUZZ_CHECK(parseSizeText(std::to_string(bytes), &again) && again == bytes);
    return 0;
}
