// The report at the end of a dump: header checksum, CRC-32, SHA-1, the DAT
// match and the hints, for images of any size and content. The image is an
// allocation of exactly the input's size.
#include "fuzz_input.h"
#include "worker/dat_file.h"
#include "worker/dump_check.h"

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const DatIndex dats; // empty: the match line without a database
    std::unique_ptr<uint8_t[]> image(new uint8_t[size ? size : 1]);
    memcpy(image.get(), data, size);
    const QStringList rom = romReport(image.get(), size, size & 1 ? &dats : nullptr);
    FUZZ_CHECK(rom.size() >= 2);
    const QStringList save = saveReport(image.get(), size);
    FUZZ_CHECK(save.size() == 1);
    return 0;
}
