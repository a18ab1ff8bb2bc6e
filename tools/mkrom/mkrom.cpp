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
#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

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

// Every option with what it means; --help is the parser's text of them. An
// option's value is the next argument or follows '=' (--size 4M, --size=4M).
const QList<QCommandLineOption> kOptions = {
    {"save-image", "Write a save RAM image of pseudo-random bytes instead, to OUT.", "OUT"},
    {"size", "Image size: bytes, 0x hex, K or M suffix, or NNMbit (needed).", "SIZE"},
    {"title", "Domestic and overseas title (48 characters).", "TEXT"},
    {"domestic", "Domestic title only.", "TEXT"},
    {"overseas", "Overseas title only.", "TEXT"},
    {"serial", "Serial number (14 characters, default \"GM 00000000-00\").", "TEXT"},
    {"console", "Console name (16 characters, default \"SEGA MEGA DRIVE \").", "TEXT"},
    {"maker", "Maker and date (16 characters, default \"(C)RDVO 2026.DEC\").", "TEXT"},
    {"seed", "Seed of the pseudo-random contents (default 1).", "N"},
    {"save-ram", "Declare save RAM in the header (type 0xF8: odd bytes, battery-backed; "
                 "0x200001..0x20FFFF)."},
    {"save-ram-type", "The save RAM type byte (implies --save-ram).", "N"},
    {"save-ram-start", "The save RAM start address (implies --save-ram).", "N"},
    {"save-ram-end", "The save RAM end address (implies --save-ram).", "N"},
    {"key", "Make the CRC-32 of the first 8 KB equal CRC32.", "CRC32"},
    {"rom-start", "Header ROM start (default 0).", "N"},
    {"rom-end", "Header ROM end (default SIZE - 1).", "N"},
    {"bad-checksum", "Store a wrong header checksum."},
    {"checksum", "Store this header checksum word (a known cartridge's).", "N"},
    {"first-long", "The first long word, bytes 0..3 (default 0x00FFFE00).", "N"},
    {"homebrew-checksum", "Store the homebrew kit's checksum (XOR of 32-bit words)."},
    {"repeat-after", "A ROM of SIZE bytes repeated up to --size.", "SIZE"},
    {"blank-after", "A ROM of SIZE bytes, then 0xFF up to --size.", "SIZE"},
};

} // namespace

int main(int argc, char* argv[]) {
    // The parser's help text asks the application for its arguments.
    QCoreApplication app(argc, argv);
    // Latin-1 both ways: every byte of a title or a file name comes out as it
    // went in, whatever the locale.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLatin1(argv[i]);
    const auto bytes = [](const QString& s) { return s.toLatin1().toStdString(); };
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes a Mega Drive ROM image with a valid header to OUT (or, with "
                       "--save-image, a save RAM image)."));
    parser.addPositionalArgument(QStringLiteral("OUT"), QStringLiteral("The image file."));
    const QCommandLineOption help = parser.addHelpOption();
    parser.addOptions(kOptions);
    const bool parsed = parser.parse(arguments);
    if (parser.isSet(help)) {
        // The parser's help names the program as it was started: name it as
        // users type it.
        QString text = parser.helpText();
        text.replace(QRegularExpression(QStringLiteral("^Usage: \\S+")),
                     QStringLiteral("Usage: roduvo-mkrom"));
        fputs(bytes(text).c_str(), stdout);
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

    uint32_t saveRamType = spec.saveRamType, romStart = 0, romEnd = 0, checksum = 0, firstLong = 0;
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
        {"checksum", "bad checksum", &checksum},
        {"first-long", "bad first long word", &firstLong},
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
    if (checksum > 0xFFFF)
        return fail("bad checksum");
    if (given("checksum"))
        spec.checksum = int32_t(checksum);
    if (given("first-long"))
        spec.firstLong = firstLong;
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
