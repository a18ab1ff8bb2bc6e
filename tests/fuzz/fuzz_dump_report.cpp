// The report at the end of a dump: header checksum, CRC-32, SHA-1, the DAT
// facts, the hints and the verdict, for images of any size and content. The
// image is an allocation of exactly the input's size.
#include "core/dump_check.h"
#include "fuzz_input.h"

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> image(new uint8_t[size ? size : 1]);
    memcpy(image.get(), data, size);
    // The low bits choose what the DATs said: nothing, a match, a serial
    // listed under other hashes.
    DatFacts dats;
    dats.haveDats = size & 1;
    if (size & 2)
        dats.matchedGame = QStringLiteral("Some Game (World)");
    if (size & 4)
        dats.serialEntries.append({QStringLiteral("Some Game (Europe)"), 0x89ABCDEFu});
    const RomReport rom = romReport(image.get(), size, dats);
    FUZZ_CHECK(rom.lines.size() >= 3);
    FUZZ_CHECK(rom.lines.last().startsWith(QLatin1String("Verdict: ")));
    FUZZ_CHECK((rom.verdict == RomReport::Verified) == !dats.matchedGame.isEmpty());
    const QStringList save = saveReport(image.get(), size);
    FUZZ_CHECK(!save.isEmpty());
    return 0;
}
