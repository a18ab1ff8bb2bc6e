// roduvo-mkrom: makes Mega Drive cartridge images (and save RAM images) for
// the emulated dumper.
//
//   roduvo-mkrom game.md --size 40Mbit --title "DEMO" --save-ram
//   roduvo-mkrom game.md --size 2M --key 0x9FD07B6A    # a database key
//   roduvo-mkrom --save-image game.srm --size 32K
//   roduvo-mkrom small.md --size 8Mbit --repeat-after 1Mbit  # a 1 Mbit ROM read as 8
#include "cartridge/size_text.h"
#include "tools/rom_image/rom_image.h"

#include <QCommandLineParser>
#include <QStringList>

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

bool parseNumber(const std::string& s, uint32_t* out) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = strtoull(s.c_str(), &end, 0);
    if (errno || *end || v > 0xFFFFFFFFull)
        return false;
    *out = uint32_t(v);
    return true;
}

// Every option; -h and --help print kUsage. An option's value is the next
// argument or follows '=' (--size 4M, --size=4M).
const QList<QCommandLineOption> kOptions = {
    {{"h", "help"}, ""},
    {"save-image", "", "OUT"},
    {"size", "", "SIZE"},
    {"title", "", "TEXT"},
    {"domestic", "", "TEXT"},
    {"overseas", "", "TEXT"},
    {"serial", "", "TEXT"},
    {"console", "", "TEXT"},
    {"maker", "", "TEXT"},
    {"seed", "", "N"},
    {"save-ram", ""},
    {"save-ram-type", "", "N"},
    {"save-ram-start", "", "N"},
    {"save-ram-end", "", "N"},
    {"key", "", "CRC32"},
    {"rom-start", "", "N"},
    {"rom-end", "", "N"},
    {"bad-checksum", ""},
    {"homebrew-checksum", ""},
    {"repeat-after", "", "SIZE"},
    {"blank-after", "", "SIZE"},
};

} // namespace

int main(int argc, char* argv[]) {
    // Latin-1 both ways: every byte of a title or a file name comes out as it
    // went in, whatever the locale.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLatin1(argv[i]);
    const auto bytes = [](const QString& s) { return s.toLatin1().toStdString(); };
    QCommandLineParser parser;
    parser.addOptions(kOptions);
    const bool parsed = parser.parse(arguments);
    if (parser.isSet("help")) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (!parsed) {
        // "Unknown option 'x'." as the other messages read: "unknown option 'x'".
        QString message = parser.errorText();
        if (message.endsWith('.'))
            message.chop(1);
        if (!message.isEmpty())
            message[0] = message[0].toLower();
        return fail(bytes(message) + " (try --help)");
    }
    const auto text = [&](const char* name) { return bytes(parser.value(name)); };
    const auto given = [&parser](const char* name) { return parser.isSet(name); };

    RomSpec spec;
    // --title sets both titles, --domestic and --overseas one each: of two
    // that set the same title, the later one counts.
    const QStringList order = parser.optionNames();
    const auto later = [&order](const char* name, const char* than) {
        return order.lastIndexOf(name) > order.lastIndexOf(than);
    };
    if (given("title"))
        spec.domesticTitle = spec.overseasTitle = text("title");
    if (later("domestic", "title"))
        spec.domesticTitle = text("domestic");
    if (later("overseas", "title"))
        spec.overseasTitle = text("overseas");
    if (given("serial"))
        spec.serial = text("serial");
    if (given("console"))
        spec.consoleName = text("console");
    if (given("maker"))
        spec.maker = text("maker");

    const std::pair<const char*, uint32_t*> sizes[] = {{"size", &spec.size},
                                                       {"repeat-after", &spec.repeatAfter},
                                                       {"blank-after", &spec.blankAfter}};
    for (const auto& [name, out] : sizes)
        if (given(name) && !parseSizeText(text(name), out))
            return fail("bad size " + text(name));

    uint32_t saveRamType = spec.saveRamType, romStart = 0, romEnd = 0;
    const struct {
        const char* name;
        const char* bad;
        uint32_t* out;
    } numbers[] = {
        {"seed", "bad seed", &spec.seed},
        {"save-ram-type", "bad save RAM type", &saveRamType},
        {"save-ram-start", "bad save RAM start", &spec.saveRamStart},
        {"save-ram-end", "bad save RAM end", &spec.saveRamEnd},
        {"key", "bad key", &spec.key},
        {"rom-start", "bad ROM start", &romStart},
        {"rom-end", "bad ROM end", &romEnd},
    };
    for (const auto& number : numbers)
        if (given(number.name) && !parseNumber(text(number.name), number.out))
            return fail(number.bad);
    if (saveRamType > 0xFF)
        return fail("bad save RAM type");
    spec.saveRamType = uint8_t(saveRamType);
    if (given("rom-start"))
        spec.romStart = romStart;
    if (given("rom-end"))
        spec.romEnd = romEnd;
    spec.saveRam = given("save-ram") || given("save-ram-type") || given("save-ram-start") ||
                   given("save-ram-end");
    spec.forceKey = given("key");
    spec.wrongChecksum = given("bad-checksum");
    spec.homebrewChecksum = given("homebrew-checksum");

    // The output file: the one argument, or the save image's.
    const bool saveImage = given("save-image");
    QStringList outputs = parser.positionalArguments();
    if (saveImage)
        outputs.prepend(parser.value("save-image"));
    if (outputs.size() > 1)
        return fail("unexpected argument " + bytes(outputs[1]) + " (try --help)");
    const std::string out = outputs.isEmpty() ? std::string() : bytes(outputs.first());
    if (out.empty() || !given("size"))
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
