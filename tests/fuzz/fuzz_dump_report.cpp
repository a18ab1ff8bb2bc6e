// The report at the end of a dump: header checksum, CRC-32, SHA-1, the DAT
// facts, the hints and the verdict, for images of any size and content,
// whole or in two parts. The image is an allocation of exactly the input's
// size.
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
    // And whether the image is two parts, the halves.
    std::vector<ImagePart> parts;
    if ((size & 8) && size >= 2)
        parts = {{"first", 0, uint32_t(size / 2)}, {"second", 0x300000, uint32_t(size - size / 2)}};
    const RomReport rom = romReport(image.get(), size, dats, parts);
    FUZZ_CHECK(rom.lines.size() >= 3 + parts.size());
    // The verdict, then a line a part.
    FUZZ_CHECK(
        rom.lines[rom.lines.size() - 1 - int(parts.size())].startsWith(QLatin1String("Verdict: ")));
    for (size_t i = 0; i < parts.size(); ++i)
        FUZZ_CHECK(
            rom.lines[rom.lines.size() - int(parts.size() - i)].startsWith(QLatin1String("Part ")));
    FUZZ_CHECK((rom.verdict == RomReport::Verified) == !dats.matchedGame.isEmpty());
    const QStringList save = saveReport(image.get(), size);
    FUZZ_CHECK(!save.isEmpty());
    return 0;
}
