// roduvo-mkrom: makes Mega Drive cartridge images (and save RAM images) for
// the emulated dumper.
//
//   roduvo-mkrom game.md --size 40Mbit --title "DEMO" --save-ram
//   roduvo-mkrom game.md --size 2M --key 0x9FD07B6A    # a database key
//   roduvo-mkrom --save-image game.srm --size 32K
//   roduvo-mkrom small.md --size 8Mbit --repeat-after 1Mbit  # a 1 Mbit ROM read as 8
#include "device/size_text.h"
#include "tools/rom_image/rom_image.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* kUsage =
    "Usage: roduvo-mkrom OUT --size SIZE [options]\n"
    "       roduvo-mkrom --save-image OUT --size SIZE [--seed N]\n"
    "\n"
    "Writes a Mega Drive ROM image with a valid header (or a save RAM image).\n"
    "SIZE: bytes, 0x hex, K or M suffix, or NNMbit.\n"
    "\n"
    "Options:\n"
    "  --title TEXT      domestic and overseas title (48 characters)\n"
    "  --domestic TEXT   domestic title only\n"
    "  --overseas TEXT   overseas title only\n"
    "  --serial TEXT     serial number (14 characters, default \"GM 00000000-00\")\n"
    "  --console TEXT    console name (16 characters, default \"SEGA MEGA DRIVE \")\n"
    "  --maker TEXT      maker and date (16 characters, default \"(C)RDVO 2026.DEC\")\n"
    "  --seed N          seed of the pseudo-random contents (default 1)\n"
    "  --save-ram        declare save RAM in the header (type 0xF8: odd bytes,\n"
    "                    battery-backed; 0x200001..0x20FFFF)\n"
    "  --save-ram-type N   the save RAM type byte (implies --save-ram)\n"
    "  --save-ram-start N  the save RAM start address (implies --save-ram)\n"
    "  --save-ram-end N    the save RAM end address (implies --save-ram)\n"
    "  --key CRC32       make the CRC-32 of the first 8 KB equal CRC32\n"
    "  --rom-start N     header ROM start (default 0)\n"
    "  --rom-end N       header ROM end (default SIZE - 1)\n"
    "  --bad-checksum    store a wrong header checksum\n"
    "  --homebrew-checksum  store the homebrew kit's checksum (XOR of 32-bit words)\n"
    "  --repeat-after SIZE  a ROM of SIZE bytes repeated up to --size\n"
    "  --blank-after SIZE   a ROM of SIZE bytes, then 0xFF up to --size\n";

int fail(const std::string& message) {
    fprintf(stderr, "roduvo-mkrom: %s\n", message.c_str());
    return 2;
}

bool number(const char* s, uint32_t* out) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = strtoull(s, &end, 0);
    if (errno || *end || v > 0xFFFFFFFFull)
        return false;
    *out = uint32_t(v);
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    RomSpec spec;
    std::string out;
    bool saveImage = false, haveSize = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        uint32_t n = 0;
        if (a == "-h" || a == "--help") {
            fputs(kUsage, stdout);
            return 0;
        } else if (a == "--save-image" && v) {
            saveImage = true;
            out = argv[++i];
        } else if (a == "--size" && v) {
            if (!parseSizeText(argv[++i], &spec.size))
                return fail(std::string("bad size ") + v);
            haveSize = true;
        } else if (a == "--title" && v) {
            spec.domesticTitle = spec.overseasTitle = argv[++i];
        } else if (a == "--domestic" && v) {
            spec.domesticTitle = argv[++i];
        } else if (a == "--overseas" && v) {
            spec.overseasTitle = argv[++i];
        } else if (a == "--serial" && v) {
            spec.serial = argv[++i];
        } else if (a == "--console" && v) {
            spec.consoleName = argv[++i];
        } else if (a == "--maker" && v) {
            spec.maker = argv[++i];
        } else if (a == "--seed" && v) {
            if (!number(argv[++i], &spec.seed))
                return fail("bad seed");
        } else if (a == "--save-ram") {
            spec.saveRam = true;
        } else if (a == "--save-ram-type" && v) {
            if (!number(argv[++i], &n) || n > 0xFF)
                return fail("bad save RAM type");
            spec.saveRamType = uint8_t(n);
            spec.saveRam = true;
        } else if (a == "--save-ram-start" && v) {
            if (!number(argv[++i], &spec.saveRamStart))
                return fail("bad save RAM start");
            spec.saveRam = true;
        } else if (a == "--save-ram-end" && v) {
            if (!number(argv[++i], &spec.saveRamEnd))
                return fail("bad save RAM end");
            spec.saveRam = true;
        } else if (a == "--key" && v) {
            if (!number(argv[++i], &spec.key))
                return fail("bad key");
            spec.forceKey = true;
        } else if (a == "--rom-start" && v) {
            if (!number(argv[++i], &n))
                return fail("bad ROM start");
            spec.romStart = n;
        } else if (a == "--rom-end" && v) {
            if (!number(argv[++i], &n))
                return fail("bad ROM end");
            spec.romEnd = n;
        } else if (a == "--bad-checksum") {
            spec.wrongChecksum = true;
        } else if (a == "--homebrew-checksum") {
            spec.homebrewChecksum = true;
        } else if (a == "--repeat-after" && v) {
            if (!parseSizeText(argv[++i], &spec.repeatAfter))
                return fail(std::string("bad size ") + v);
        } else if (a == "--blank-after" && v) {
            if (!parseSizeText(argv[++i], &spec.blankAfter))
                return fail(std::string("bad size ") + v);
        } else if (a[0] != '-' && out.empty()) {
            out = a;
        } else {
            return fail("unknown or incomplete option " + a + " (try --help)");
        }
    }
    if (out.empty() || !haveSize)
        return fail("an output file and --size are needed (try --help)");
    if (spec.repeatAfter && spec.blankAfter)
        return fail("--repeat-after and --blank-after exclude each other");
    const uint32_t romBytes = spec.repeatAfter ? spec.repeatAfter : spec.blankAfter;
    if (romBytes && romBytes >= spec.size)
        return fail("--repeat-after and --blank-after need a size below --size");
    if (spec.forceKey && (romBytes ? romBytes : spec.size) < 0x2004)
        return fail("--key needs a ROM of more than 8 KB");

    const std::vector<uint8_t> image =
        saveImage ? pseudoRandomBytes(spec.size, spec.seed) : makeRom(spec);
    FILE* f = fopen(out.c_str(), "wb");
    if (!f)
        return fail("cannot create " + out);
    const bool ok = fwrite(image.data(), 1, image.size(), f) == image.size();
    if (fclose(f) != 0 || !ok)
        return fail("cannot write " + out);
    return 0;
}
