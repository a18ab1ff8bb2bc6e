// The report on a finished dump: checksum, hashes, DAT facts, hints and the
// verdict, on images made by the ROM maker.
#include "cartridge/cartridge_header.h"
#include "core/dump_check.h"
#include "core/game_list.h"
#include "device/command_block.h"
#include "qt_test_text.h"
#include "tools/rom_image/rom_image.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

#include <vector>

using testsupport::hex;

namespace {

uint16_t stored(const std::vector<uint8_t>& rom) {
    return uint16_t(rom[0x18E] << 8 | rom[0x18F]);
}

QString checksumOk(const std::vector<uint8_t>& rom) {
    return "Header checksum: OK (" + hex(stored(rom), 4) + ")";
}
QString checksumHomebrew(const std::vector<uint8_t>& rom) {
    return "Header checksum: OK (" + hex(stored(rom), 4) + ", homebrew convention)";
}
QString checksumBad(const std::vector<uint8_t>& rom) {
    return "Header checksum: BAD (header " + hex(stored(rom), 4) + ", computed " +
           hex(megaDriveChecksum(rom.data(), rom.size()), 4) + ")";
}

const QString kChecksumHint = "Hint: the checksum does not match: try another ROM size or board "
                              "type, or clean the cartridge contacts and dump again.";

QString headerSizeHint(int headerKb, int dumpedKb) {
    return QString("Hint: the header gives a ROM size of %1 KB but %2 KB were dumped: "
                   "try another ROM size or board type.")
        .arg(headerKb)
        .arg(dumpedKb);
}

QString kitEndNote(int dumpedKb) {
    return QString("Note: the header's ROM end (1024 KB) is a development kit's default; the "
                   "checksum confirms %1 KB.")
        .arg(dumpedKb);
}

std::vector<uint8_t> rom(void (*change)(RomSpec&)) {
    RomSpec spec;
    spec.size = 0x40000;
    spec.seed = 3;
    change(spec);
    return makeRom(spec);
}

DatFacts noDats() {
    return DatFacts();
}
DatFacts matching(const QString& game) {
    DatFacts dats;
    dats.haveDats = true;
    dats.matchedGame = game;
    return dats;
}
DatFacts listingTheSerial(const QVector<QPair<QString, quint32>>& entries) {
    DatFacts dats;
    dats.haveDats = true;
    dats.serialEntries = entries;
    return dats;
}

} // namespace

TEST(DumpCheck, VerdictsAndHints) {
    const auto plain = rom([](RomSpec&) {});
    const auto homebrew = rom([](RomSpec& s) { s.homebrewChecksum = true; });
    const auto wrong = rom([](RomSpec& s) { s.wrongChecksum = true; });
    const auto mirrored = rom([](RomSpec& s) {
        s.size = 0x100000;
        s.repeatAfter = 0x20000;
    });
    // Eight copies XOR to the stored field: the homebrew sum would agree.
    const auto mirroredHomebrew = rom([](RomSpec& s) {
        s.size = 0x100000;
        s.repeatAfter = 0x20000;
        s.homebrewChecksum = true;
        s.romEnd = 0xFFFFF;
    });
    const auto blank64k = rom([](RomSpec& s) {
        s.size = 0x80000;
        s.blankAfter = 0x10000;
    });
    // The 0xFF words cancel in pairs: checksum and header agree, the tail does not.
    const auto blankHomebrew = rom([](RomSpec& s) {
        s.size = 0x100000;
        s.blankAfter = 0x40000;
        s.homebrewChecksum = true;
        s.romEnd = 0xFFFFF;
    });
    // A small homebrew cartridge: 8 KB of code, zeros up to the 32 KB its
    // header and checksum give.
    const auto paddedWithZeros = rom([](RomSpec& s) {
        s.size = 0x8000;
        s.contentEnd = 0x2000;
    });
    // The second half repeats the first inside the 512 KB the header gives.
    const auto repeatsInside = rom([](RomSpec& s) {
        s.size = 0x80000;
        s.contentEnd = 0x40000;
        s.padRepeats = true;
    });
    std::vector<uint8_t> repeatsInsideMirrored(repeatsInside);
    repeatsInsideMirrored.insert(repeatsInsideMirrored.end(), repeatsInside.begin(),
                                 repeatsInside.end());
    // The kit writes an end of 1 MB whatever the ROM's size.
    const auto kit128k = rom([](RomSpec& s) {
        s.size = 0x20000;
        s.homebrewChecksum = true;
        s.romEnd = 0xFFFFF;
    });
    const auto kit256k = rom([](RomSpec& s) {
        s.size = 0x40000;
        s.homebrewChecksum = true;
        s.romEnd = 0xFFFFF;
    });
    // 64 KB read at 128 KB: the 0xFF words cancel in pairs, so the homebrew
    // checksum is right at either size.
    const auto kitBlank = rom([](RomSpec& s) {
        s.size = 0x20000;
        s.blankAfter = 0x10000;
        s.homebrewChecksum = true;
        s.romEnd = 0xFFFFF;
    });
    auto kitTruncated = rom([](RomSpec& s) {
        s.size = 0x100000;
        s.homebrewChecksum = true;
    });
    kitTruncated.resize(0x80000);
    // Read through an address line that does not make contact (A15 at 0):
    // its words pair up, and their XOR is the stored field whatever it is.
    std::vector<uint8_t> a15Open(plain);
    for (size_t a = 0; a < a15Open.size(); ++a)
        a15Open[a] = a15Open[a & ~size_t(0x8000)];
    const std::vector<uint8_t> zeros(0x10000, 0);
    const std::vector<uint8_t> tiny(plain.begin(), plain.begin() + 0x100);

    const QString suspect = "Verdict: suspect";
    const QString good = "Verdict: good";
    const QString serialAdvice =
        ": clean the cartridge contacts and dump again, and check ROM SIZE "
        "and MMC TYPE (--size, --mapper).";
    struct Case {
        const char* what;
        const std::vector<uint8_t>& image;
        DatFacts dats;
        QString checksumLine; // empty: none
        QStringList tail;     // the lines after SHA-1
        RomReport::Verdict verdict;
    };
    const Case cases[] = {
        {"right checksum", plain, noDats(), checksumOk(plain), {good}, RomReport::Good},
        {"homebrew convention",
         homebrew,
         noDats(),
         checksumHomebrew(homebrew),
         {good},
         RomReport::Good},
        {"an address line that does not make contact",
         a15Open,
         noDats(),
         checksumBad(a15Open),
         {kChecksumHint, suspect},
         RomReport::Suspect},
        {"wrong checksum",
         wrong,
         noDats(),
         checksumBad(wrong),
         {kChecksumHint, suspect},
         RomReport::Suspect},
        {"128 KB dumped as 1 MB",
         mirrored,
         noDats(),
         checksumBad(mirrored),
         {headerSizeHint(128, 1024),
          "Hint: the image repeats after 128KB: the ROM is probably 128KB; dump again with ROM "
          "SIZE 1 Mbit (--size 1Mbit).",
          suspect},
         RomReport::Suspect},
        {"homebrew 128 KB mirrored, header says 1 MB",
         mirroredHomebrew,
         noDats(),
         checksumBad(mirroredHomebrew),
         {kChecksumHint,
          "Hint: the image repeats after 128KB: the ROM is probably 128KB; dump again with ROM "
          "SIZE 1 Mbit (--size 1Mbit).",
          suspect},
         RomReport::Suspect},
        {"64 KB, blank to 512 KB",
         blank64k,
         noDats(),
         checksumBad(blank64k),
         {headerSizeHint(64, 512),
          "Hint: the image is blank after 64KB: the ROM is probably 64KB; dump again with "
          "--size 64K.",
          suspect},
         RomReport::Suspect},
        {"homebrew 256 KB, blank to 1 MB, header says 1 MB",
         blankHomebrew,
         noDats(),
         checksumHomebrew(blankHomebrew),
         {"Hint: the image is blank after 256KB: the ROM is probably 256KB; dump again with ROM "
          "SIZE 2 Mbit (--size 2Mbit).",
          suspect},
         RomReport::Suspect},
        {"32 KB: 8 KB of code padded with zeros to the header's size",
         paddedWithZeros,
         noDats(),
         checksumOk(paddedWithZeros),
         {good},
         RomReport::Good},
        {"512 KB whose second half repeats the first, as its header gives",
         repeatsInside,
         noDats(),
         checksumOk(repeatsInside),
         {good},
         RomReport::Good},
        {"that 512 KB ROM mirrored to 1 MB: the advice keeps to the header",
         repeatsInsideMirrored,
         noDats(),
         checksumBad(repeatsInsideMirrored),
         {headerSizeHint(512, 1024),
          "Hint: the image repeats after 512KB: the ROM is probably 512KB; dump again with ROM "
          "SIZE 4 Mbit (--size 4Mbit).",
          suspect},
         RomReport::Suspect},
        {"kit's default end, 128 KB",
         kit128k,
         noDats(),
         checksumHomebrew(kit128k),
         {kitEndNote(128), good},
         RomReport::Good},
        {"kit's default end, 256 KB",
         kit256k,
         noDats(),
         checksumHomebrew(kit256k),
         {kitEndNote(256), good},
         RomReport::Good},
        {"kit's default end, 256 KB, listed in a DAT",
         kit256k,
         matching("Kit Game (World)"),
         checksumHomebrew(kit256k),
         {"DAT match: Kit Game (World)", kitEndNote(256), "Verdict: verified (DAT)"},
         RomReport::Verified},
        {"kit's default end, 64 KB read at 128 KB",
         kitBlank,
         noDats(),
         checksumHomebrew(kitBlank),
         {headerSizeHint(1024, 128),
          "Hint: the image is blank after 64KB: the ROM is probably 64KB; dump again with "
          "--size 64K.",
          suspect},
         RomReport::Suspect},
        {"kit's default end, a real 1 MB ROM cut to 512 KB",
         kitTruncated,
         noDats(),
         checksumBad(kitTruncated),
         {headerSizeHint(1024, 512), suspect},
         RomReport::Suspect},
        {"all zero",
         zeros,
         noDats(),
         "Header checksum: OK (0000)",
         {"Hint: every byte of the image is 0x00: the cartridge was not read; check that it is "
          "seated and its contacts are clean, then dump again.",
          suspect},
         RomReport::Suspect},
        {"DAT match outweighs a wrong checksum",
         wrong,
         matching("Roduvo Test (World)"),
         checksumBad(wrong),
         {"DAT match: Roduvo Test (World)", "Verdict: verified (DAT)"},
         RomReport::Verified},
        {"DAT lists the serial, checksum wrong",
         wrong,
         listingTheSerial({{"Some Game (Europe)", 0x89ABCDEF}}),
         checksumBad(wrong),
         {"DAT match: none", kChecksumHint,
          "Hint: the DAT lists this cartridge as \"Some Game (Europe)\" (CRC32 89ABCDEF); this "
          "dump differs from it" +
              serialAdvice,
          suspect},
         RomReport::Suspect},
        {"DAT lists the serial twice, checksum right",
         plain,
         listingTheSerial({{"Some Game (Europe)", 0x89ABCDEF}, {"Some Game (USA)", 0x0000BEEF}}),
         checksumOk(plain),
         {"DAT match: none",
          "Hint: the DAT lists this cartridge as \"Some Game (Europe)\" (CRC32 89ABCDEF) or "
          "\"Some Game (USA)\" (CRC32 0000BEEF); this dump matches none of them, but its "
          "checksum is right: it may be a revision the DAT does not know.",
          good},
         RomReport::Good},
        {"no room for a header",
         tiny,
         noDats(),
         "",
         {"Hint: the image is only 256 bytes, too small to hold a cartridge header: dump again "
          "with a larger ROM SIZE (--size).",
          suspect},
         RomReport::Suspect},
    };
    for (const Case& c : cases) {
        const RomReport report = romReport(c.image.data(), c.image.size(), c.dats);
        QStringList expected;
        if (!c.checksumLine.isEmpty())
            expected << c.checksumLine;
        const QByteArray bytes(reinterpret_cast<const char*>(c.image.data()), int(c.image.size()));
        expected << "CRC32: " + hex(crc32(c.image.data(), int(c.image.size())), 8)
                 << "SHA-1: " + QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
        expected += c.tail;
        EXPECT_EQ(report.lines, expected) << c.what;
        EXPECT_EQ(report.verdict, c.verdict) << c.what;
    }
}

TEST(DumpCheck, PrecomputedHashesAreThoseOfTheImage) {
    const auto image = rom([](RomSpec&) {});
    const ImageHashes hashes = hashImage(image.data(), image.size());
    EXPECT_EQ(hashes.crc32, crc32(image.data(), int(image.size())));
    EXPECT_EQ(hashes.sha1Hex, hashes.sha1Hex.toLower());
    EXPECT_EQ(hashes.sha1Hex.size(), 40);
    EXPECT_EQ(romReport(image.data(), image.size(), hashes, noDats()).lines,
              romReport(image.data(), image.size(), noDats()).lines);
}

TEST(DumpCheck, SaveReport) {
    std::vector<uint8_t> nearlyBlank(0x2000, 0);
    nearlyBlank.back() = 1;
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        QString hint; // empty: none
    };
    const Case cases[] = {
        {"random", pseudoRandomBytes(0x8000, 2), ""},
        {"0xFF", std::vector<uint8_t>(0x8000, 0xFF),
         "Hint: every byte of the save is 0xFF: the cartridge may have no save RAM, or it was "
         "not switched on."},
        {"zeros", std::vector<uint8_t>(0x2000, 0),
         "Hint: every byte of the save is 0x00: the cartridge may have no save RAM, or it was "
         "not switched on."},
        {"one byte differs", nearlyBlank, ""},
        {"empty", {}, ""},
    };
    for (const Case& c : cases) {
        QStringList expected{"CRC32: " + hex(crc32(c.image.data(), int(c.image.size())), 8)};
        if (!c.hint.isEmpty())
            expected << c.hint;
        EXPECT_EQ(saveReport(c.image.data(), c.image.size()), expected) << c.what;
    }
}

// An image of parts: the header is checked over the first part only (the
// one it describes), each further part by its own header when it has one,
// by its shape otherwise; after the verdict a line a part. Parts that are
// not the image's own are no parts.
TEST(DumpCheck, AnImageOfPartsIsJudgedPartByPart) {
    RomSpec mainSpec;
    mainSpec.size = 0x20000;
    mainSpec.seed = 5;
    const std::vector<uint8_t> first = makeRom(mainSpec);
    RomSpec secondSpec = mainSpec;
    secondSpec.size = 0x8000;
    secondSpec.seed = 6;
    const std::vector<uint8_t> second = makeRom(secondSpec);
    const std::vector<uint8_t> plain = pseudoRandomBytes(0x8000, 7);
    const std::vector<ImagePart> parts = {{"main", 0, 0x20000}, {"extra", 0x300000, 0x8000}};
    const auto image = [&](const std::vector<uint8_t>& tail) {
        std::vector<uint8_t> bytes = first;
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return bytes;
    };
    std::vector<uint8_t> copyOfFirst(first.begin() + 0x8000, first.begin() + 0x10000);
    std::vector<uint8_t> badSecond = second;
    badSecond[0x4000] ^= 1;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<ImagePart> parts;
        RomReport::Verdict verdict;
        QString hint; // empty: none
    } cases[] = {
        {"a second part with its header", image(second), parts, RomReport::Good, {}},
        {"a second part without a header", image(plain), parts, RomReport::Good, {}},
        {"a second part with a bad checksum", image(badSecond), parts, RomReport::Suspect,
         "Hint: the checksum of the part extra (32 KB at 0x300000) does not match"},
        {"a blank second part", image(std::vector<uint8_t>(0x8000, 0xFF)), parts,
         RomReport::Suspect, "Hint: every byte of the part extra (32 KB at 0x300000) is 0xFF"},
        {"a second part that is the first again",
         image(copyOfFirst),
         {{"main", 0, 0x20000}, {"extra", 0x308000, 0x8000}},
         RomReport::Suspect,
         "Hint: the part extra (32 KB at 0x308000) is the first part again, from 0x8000"},
        // Without its parts the header's checksum covers the whole image.
        {"parts that are not the image's",
         image(second),
         {{"main", 0, 0x20000}},
         RomReport::Suspect,
         headerSizeHint(128, 160)},
    };
    for (const auto& c : cases) {
        const RomReport report = romReport(c.bytes.data(), c.bytes.size(), noDats(), c.parts);
        EXPECT_EQ(report.verdict, c.verdict) << c.name;
        const QString joined = report.lines.join('\n');
        if (c.hint.isEmpty())
            EXPECT_FALSE(joined.contains("Hint: ")) << c.name << "\n" << joined.toStdString();
        else
            EXPECT_TRUE(joined.contains(c.hint)) << c.name << "\n" << joined.toStdString();
        if (c.parts.size() == 2) {
            EXPECT_EQ(report.lines.value(0), checksumOk(first)) << c.name;
            ASSERT_GE(report.lines.size(), 3) << c.name;
            const std::vector<uint8_t> tail(c.bytes.begin() + 0x20000, c.bytes.end());
            EXPECT_EQ(
                report.lines.mid(report.lines.size() - 3),
                (QStringList{c.verdict == RomReport::Good ? "Verdict: good" : "Verdict: suspect",
                             "Part main (0x000000, 128 KB): CRC32 " +
                                 hex(crc32(first.data(), 0x20000), 8),
                             "Part extra (0x" + hex(c.parts[1].address, 6) + ", 32 KB): CRC32 " +
                                 hex(crc32(tail.data(), 0x8000), 8)}))
                << c.name;
        }
    }
}

// The built-in list's verdicts, on a small list the generator made from
// tests/core/fixtures/small_list.xml.
#include "small_game_list.inc"

namespace {

std::vector<uint8_t> seedRom(uint32_t size, uint32_t seed, const char* serial) {
    RomSpec spec;
    spec.size = size;
    spec.seed = seed;
    spec.serial = serial;
    return makeRom(spec);
}

RomReport reportWithList(const std::vector<uint8_t>& image, bool withDat = false) {
    const GameList list(kSmallGameList);
    const ImageHashes hashes = hashImage(image.data(), image.size());
    DatFacts facts;
    if (withDat) {
        facts.haveDats = true;
        facts.matchedGame = "From The DAT";
        facts.matchedDat = "md.dat";
    }
    knownFacts(list, image.data(), image.size(), hashes, &facts);
    return romReport(image.data(), image.size(), hashes, facts);
}

} // namespace

TEST(DumpCheck, AnImageTheBuiltInListHoldsIsVerifiedByIt) {
    const std::vector<uint8_t> rom = seedRom(0x20000, 77, "GM T-99999 -00");
    const ImageHashes hashes = hashImage(rom.data(), rom.size());
    ASSERT_EQ(hashes.crc32, 0x94a1c9cdu) << "the ROM maker changed: update the fixture";
    const RomReport report = reportWithList(rom);
    EXPECT_EQ(report.verdict, RomReport::Verified);
    EXPECT_EQ(report.lines.mid(3), (QStringList{"Built-in list match: Seed 77 (World)",
                                                "Verdict: verified (built-in list)"}));
    // A DAT that lists it too is the one the verdict names.
    EXPECT_EQ(reportWithList(rom, true).lines.mid(3),
              (QStringList{"DAT match: From The DAT", "Built-in list match: Seed 77 (World)",
                           "Verdict: verified (md.dat)"}));
}

TEST(DumpCheck, AForgedCrcWithAnotherSha1IsNotVerified) {
    // Another image, its last bytes made to give the listed CRC-32.
    std::vector<uint8_t> forged = seedRom(0x20000, 79, "GM T-99999 -00");
    forceCrc32(forged.data(), forged.size(), forged.size() - 4, 0x94a1c9cd);
    ASSERT_EQ(hashImage(forged.data(), forged.size()).crc32, 0x94a1c9cdu);
    const RomReport report = reportWithList(forged);
    EXPECT_NE(report.verdict, RomReport::Verified);
    EXPECT_FALSE(report.lines.join('\n').contains("Built-in list match"));
}

TEST(DumpCheck, TheListsSizeForTheHeaderGivesAHint) {
    // Listed at 512 KB, dumped at 256 KB: the header agrees with the dump,
    // the list does not.
    const RomReport report = reportWithList(seedRom(0x40000, 78, "GM T-99998 -00"));
    EXPECT_EQ(report.verdict, RomReport::Suspect);
    EXPECT_TRUE(report.lines.contains("Hint: the built-in list knows this cartridge as \"Seed 78 "
                                      "(World)\" of 512 KB, not 256 KB: dump again with ROM SIZE 4 "
                                      "Mbit (--size 4Mbit)."))
        << report.lines.join('\n').toStdString();
    // The same cartridge at the list's size is no longer off (and not verified:
    // the list's hash is another).
    const RomReport listed = reportWithList(seedRom(0x80000, 78, "GM T-99998 -00"));
    EXPECT_EQ(listed.verdict, RomReport::Good);
}
