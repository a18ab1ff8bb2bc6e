// Identification from the first 8 KB of a cartridge: the database keys and
// the cartridge's own header. The input is cut or padded with 0xFF (what an
// empty bus reads) to 8192 bytes, in an allocation of exactly that size.
#include "core/identify.h"
#include "fuzz_input.h"

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> rom(new uint8_t[kIdentifyBytes]);
    memset(rom.get(), 0xFF, kIdentifyBytes);
    memcpy(rom.get(), data, size < size_t(kIdentifyBytes) ? size : size_t(kIdentifyBytes));
    CartridgeInfo info;
    const int32_t found = identifyCartridge(rom.get(), &info);
    // 0: not known, info untouched; else the size in bytes, also in info.
    FUZZ_CHECK(found == 0 ? info.size == 0 && info.title.isEmpty()
                          : found > 0 && info.size == found);
    return 0;
}
