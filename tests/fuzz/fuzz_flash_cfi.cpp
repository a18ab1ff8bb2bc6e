// CFI answers as a cartridge's flash (or whatever answers in its place)
// gives them: 256 words of anything.
#include "flash/flash_geometry.h"
#include "fuzz_input.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    std::vector<uint16_t> words(input.byte());
    for (uint16_t& w : words)
        w = input.u16();
    flash::CfiAnswer answer;
    std::string why;
    if (!flash::parseCfi(words.data(), words.size(), &answer, &why)) {
        FUZZ_CHECK(!why.empty());
        return 0;
    }
    // Whatever is taken is a chip: sectors in a row from 0 to its size,
    // times that a poll can wait for.
    const flash::ChipGeometry& g = answer.geometry;
    uint64_t end = 0;
    for (const flash::Sector& s : g.sectors) {
        FUZZ_CHECK(s.offset == end && s.size > 0);
        end += s.size;
    }
    FUZZ_CHECK(end == g.size && !g.sectors.empty());
    FUZZ_CHECK(g.times.wordUs > 0 && g.times.wordMaxUs >= g.times.wordUs);
    FUZZ_CHECK(g.times.eraseMs > 0 && g.times.eraseMaxMs >= g.times.eraseMs);
    FUZZ_CHECK(g.bufferWords <= 256);
    FUZZ_CHECK(flash::sectorAt(g, g.size - 1) == g.sectors.size() - 1);
    return 0;
}
