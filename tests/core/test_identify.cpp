#include "cartridge/cartridge_header.h"
#include "cartridge/crc32.h"
#include "core/game_list.h"
#include "core/identify.h"
#include "core/info_report.h"
#include "dat/index.h"
#include "dat/load.h"
#include "device/command_block.h"
#include "eeprom/eeprom_rows.h"
#include "qt_test_text.h"
#include "test_support.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> first8k(const RomSpec& spec) {
    std::vector<uint8_t> rom = makeRom(spec);
    rom.resize(kIdentifyBytes, 0xFF);
    return rom;
}

std::vector<uint8_t> keyed(uint32_t key, uint32_t size = 0x100000) {
    RomSpec spec;
    spec.size = size;
    spec.forceKey = true;
    spec.key = key;
    spec.maker = "(C)SEGA 1994.OCT";
    spec.domesticTitle = "DOOM";
    return first8k(spec);
}

void putBe32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
    d[at] = uint8_t(v >> 24);
    d[at + 1] = uint8_t(v >> 16);
    d[at + 2] = uint8_t(v >> 8);
    d[at + 3] = uint8_t(v);
}

CartridgeInfo untouched() {
    CartridgeInfo info;
    info.title = "keep";
    info.size = 12345;
    return info;
}

} // namespace

TEST(Identify, GameTableRowWinsOverLaterRowsWithTheSameKey) {
    CartridgeInfo info;
    EXPECT_EQ(identifyCartridge(keyed(0x9FD07B6A).data(), &info), 0x200000);
    EXPECT_EQ(info.title, "Sonic & Knuckles (World)");
    EXPECT_EQ(info.year, "19??");
    EXPECT_EQ(info.publisher, "????");
    EXPECT_EQ(info.altTitle, "????");
    EXPECT_EQ(info.size, 0x200000);
}

TEST(Identify, GameTableTexts) {
    struct Row {
        uint32_t key;
        const char* title;
        const char* year;
        const char* publisher;
        QString altTitle;
        int32_t size;
    };
    const Row rows[] = {
        {0xD41B8E89, "Mega Games 10 (Bra)", "199?", ">", "", 0x400000},
        {0x9F3374B7, "Shi Liu Zhang Ma Jiang (Chi)", "199?", "City Man",
         QString::fromUtf8("\u5341\u516d\u5f20\u9ebb\u5c06"), 0x100000},
        {0x5BE684F3, "16 Ton (Jpn, SegaNet)", "1991", "Sega", "", 0x40000},
        {0x9EFC4EA0, "Super Street Fighter II - The New Challengers (Euro)", "1994", "Capcom", "",
         0x500000},
        {0xBEC0451F, "[BIOS] Sega TMSS (World)", "19??", "????", "????", 0x4000},
    };
    for (const Row& r : rows) {
        CartridgeInfo info;
        EXPECT_EQ(identifyCartridge(keyed(r.key).data(), &info), r.size) << r.title;
        EXPECT_EQ(info.title, r.title);
        EXPECT_EQ(info.year, r.year);
        EXPECT_EQ(info.publisher, r.publisher);
        EXPECT_EQ(info.altTitle, r.altTitle);
    }
}

TEST(Identify, Table32xTakesTheTitleFromTheTableAndTheRestFromTheHeader) {
    CartridgeInfo info;
    EXPECT_EQ(identifyCartridge(keyed(0xF20620BE).data(), &info), 0x400000);
    EXPECT_EQ(info.title, "Doom (Europe) (Beta) (1994-10-02)");
    EXPECT_EQ(info.publisher, "(C)SEGA ");
    EXPECT_EQ(info.year, "1994.OCT");
    EXPECT_TRUE(info.altTitle.startsWith("DOOM "));
    EXPECT_EQ(info.altTitle.size(), 48);
    CartridgeInfo sample;
    EXPECT_EQ(identifyCartridge(keyed(0x4C0A0718).data(), &sample), 0x80000);
}

TEST(Identify, SizeClassOf32xRows) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x6000, 0x20000},    {0x20000, 0x20000},   {0x80000, 0x80000},   {0xA0001, 0xC0000},
        {0x300000, 0x300000}, {0x380000, 0x400000}, {0x400000, 0x400000}, {0x600000, 0x500000}};
    for (const auto& c : cases)
        EXPECT_EQ(romSizeClass32x(c.first), c.second) << std::hex << c.first;
}

TEST(Identify, HeaderFallback) {
    RomSpec spec;
    spec.size = 0x100000;
    spec.consoleName = "SEGA GENESIS    ";
    std::vector<uint8_t> data = first8k(spec);
    CartridgeInfo info;
    EXPECT_EQ(identifyCartridge(data.data(), &info), 0x100000);
    EXPECT_EQ(info.title, "SEGA GENESIS    ");
    EXPECT_EQ(info.publisher, "(C)RDVO ");
    EXPECT_EQ(info.year, "2026.DEC");
    EXPECT_EQ(info.altTitle.size(), 48);

    // Fields that end early, or start with zero.
    data[0x104] = 0;
    data[0x120] = 0;
    EXPECT_EQ(identifyCartridge(data.data(), &info), 0x100000);
    EXPECT_EQ(info.title, "SEGA");
    EXPECT_EQ(info.altTitle, "");
}

TEST(Identify, HeadersThatAreNotSane) {
    struct Case {
        uint32_t start, end;
    };
    // An end of 0x7FFFFFFF gives end + 1 = 0x80000000, no positive size.
    for (const Case& c : {Case{0, 0x80000000}, Case{0, 0xFFFFFFFF}, Case{0, 0x7FFFFFFF},
                          Case{0x200, 0xFFFFF}, Case{0, 0}}) {
        RomSpec spec;
        spec.size = 0x100000;
        std::vector<uint8_t> data = first8k(spec);
        putBe32(data, 0x1A0, c.start);
        putBe32(data, 0x1A4, c.end);
        CartridgeInfo info = untouched();
        EXPECT_EQ(identifyCartridge(data.data(), &info), 0) << std::hex << c.start << " " << c.end;
        EXPECT_EQ(info.title, "keep");
        EXPECT_EQ(info.size, 12345);
    }
    std::vector<uint8_t> blank(kIdentifyBytes, 0xFF);
    CartridgeInfo info = untouched();
    EXPECT_EQ(identifyCartridge(blank.data(), &info), 0);
    EXPECT_EQ(info.title, "keep");
}

TEST(Identify, EndFieldGivesTheSize) {
    RomSpec spec;
    spec.size = 0x100000;
    spec.romEnd = 0x000FFFFF;
    std::vector<uint8_t> data = first8k(spec);
    CartridgeInfo info;
    EXPECT_EQ(identifyCartridge(data.data(), &info), 0x100000);
    putBe32(data, 0x1A4, 999999);
    EXPECT_EQ(identifyCartridge(data.data(), &info), 1000000);
    putBe32(data, 0x1A4, 0x7FFFFFFE);
    EXPECT_EQ(identifyCartridge(data.data(), &info), 0x7FFFFFFF);
    putBe32(data, 0x1A4, 1);
    EXPECT_EQ(identifyCartridge(data.data(), &info), 2);
}

TEST(RomMaker, ForgedKeysAndChecksums) {
    for (uint32_t key : {0x9FD07B6Au, 0x00000000u, 0xFFFFFFFFu, 0x12345678u}) {
        RomSpec spec;
        spec.size = 0x40000;
        spec.forceKey = true;
        spec.key = key;
        const std::vector<uint8_t> rom = makeRom(spec);
        EXPECT_EQ(crc32(rom.data(), kIdentifyBytes), key);
        EXPECT_EQ(megaDriveChecksum(rom.data(), rom.size()),
                  uint16_t(rom[0x18E] << 8 | rom[0x18F]));
    }
}

// The DAT step of Info: a serial names a cartridge only when it is no
// placeholder and the DAT's size is the header's; otherwise the header does.
TEST(Identify, SerialsInDats) {
    DatIndex dats;
    QString error;
    ASSERT_TRUE(dats.loadData("clrmamepro ( name \"Homebrew\" )\n"
                              "game ( name \"Placeholder (World)\" serial \"00000000-00\"\n"
                              "  rom ( name \"p.md\" size 1048576 crc 11111111 ) )\n"
                              "game ( name \"My Game (World)\" serial \"MYGAME-01\"\n"
                              "  rom ( name \"m.md\" size 1048576 crc 22222222 ) )\n"
                              "game ( name \"Two Sizes (Europe)\" serial \"TWO-0002\"\n"
                              "  rom ( name \"e.md\" size 1048576 crc 33333333 ) )\n"
                              "game ( name \"Two Sizes (USA)\" serial \"TWO-0002\"\n"
                              "  rom ( name \"u.md\" size 524288 crc 44444444 ) )\n"
                              "game ( name \"No Size (World)\" serial \"NOSIZE-03\"\n"
                              "  rom ( name \"n.md\" crc 55555555 ) )\n",
                              "homebrew.dat", &error))
        << error.toStdString();

    const QString header = "SEGA MEGA DRIVE "; // the title a header gives
    struct Case {
        const char* what;
        const char* serial; // nullptr: the field starts with a zero byte
        uint32_t romEnd;    // 0: no sane ROM range
        QString title;
        int32_t size;
        bool fromDat;
    };
    const Case cases[] = {
        {"the kit's placeholder", "GM 00000000-00", 0xFFFFF, header, 0x100000, false},
        {"zeros without a type", "00000000-00", 0xFFFFF, header, 0x100000, false},
        {"empty", nullptr, 0xFFFFF, header, 0x100000, false},
        {"spaces", "", 0xFFFFF, header, 0x100000, false},
        {"the DAT's size is not the header's", "GM MYGAME-01", 0x1FFFF, header, 0x20000, false},
        {"a right serial", "GM MYGAME-01", 0xFFFFF, "My Game (World)", 0x100000, true},
        {"the entry of the header's size", "GM TWO-0002", 0x7FFFF, "Two Sizes (USA)", 0x80000,
         true},
        {"a DAT without size", "GM NOSIZE-03", 0x3FFFF, "No Size (World)", 0x40000, true},
        {"a header without a sane size", "GM MYGAME-01", 0, "My Game (World)", 0x100000, true},
    };
    for (const Case& c : cases) {
        RomSpec spec;
        spec.size = 0x40000;
        spec.serial = c.serial ? c.serial : "";
        spec.romEnd = c.romEnd;
        std::vector<uint8_t> data = first8k(spec);
        if (!c.serial)
            data[0x180] = 0;
        CartridgeInfo info;
        QString datFile;
        EXPECT_EQ(identifyWithDats(data.data(), &dats, &info, &datFile), c.size) << c.what;
        EXPECT_EQ(info.title, c.title) << c.what;
        EXPECT_EQ(info.size, c.size) << c.what;
        EXPECT_EQ(info.source, c.fromDat ? CartridgeInfo::Dat : CartridgeInfo::Header) << c.what;
        EXPECT_EQ(datFile, c.fromDat ? "homebrew.dat" : "") << c.what;
    }
}

// The DATs are waited for only when the tables do not know the cartridge:
// Info's report goes on while they load.
TEST(Identify, DatsAreAskedForOnlyWhenNeeded) {
    int asked = 0;
    const DatSource source = [&asked]() -> const DatIndex* {
        ++asked;
        return nullptr;
    };
    CartridgeInfo info;
    QString datFile;
    EXPECT_EQ(identifyWithDats(keyed(0x9FD07B6A).data(), source, &info, &datFile), 0x200000);
    EXPECT_EQ(asked, 0);
    RomSpec spec;
    spec.serial = "GM MYGAME-01";
    EXPECT_EQ(identifyWithDats(first8k(spec).data(), source, &info, &datFile), 0x100000);
    EXPECT_EQ(asked, 1);
}

// DATs load on a thread of their own; a file that does not load is one
// problem, and the others still give their entries.
TEST(DatLoad, LoadsBesideTheCallerAndTellsProblems) {
    testsupport::TempDir dir;
    const std::string good = "clrmamepro ( name \"T\" )\ngame ( name \"G (World)\" serial \"G-1\"\n"
                             "  rom ( name \"g.md\" size 4 crc 01020304 ) )\n";
    testsupport::writeFile(dir.file("good.dat"), std::vector<uint8_t>(good.begin(), good.end()));
    QStringList seen;
    {
        DatLoad load({QString::fromStdString(dir.file("good.dat")),
                      QString::fromStdString(dir.file("missing.dat"))},
                     [&seen](const QStringList& problems) { seen = problems; });
        ASSERT_NE(load.index(), nullptr);
        EXPECT_TRUE(load.finished());
        EXPECT_EQ(load.index()->entriesForSerial("G-1").size(), 1);
        ASSERT_EQ(load.problems().size(), 1);
        EXPECT_TRUE(load.problems()[0].contains("missing.dat")) << load.problems()[0].toStdString();
    }
    EXPECT_EQ(seen.size(), 1);
    DatLoad none({});
    EXPECT_TRUE(none.finished());
    EXPECT_EQ(none.index(), nullptr);
}

// ---------------------------------------------------------------------------
// The built-in list: headers of its rows and of our own table's, as the ROM
// maker writes them, and what Info makes of them.
// ---------------------------------------------------------------------------

namespace {

struct Known {
    InfoOutcome outcome;
    int32_t size = 0;
};

// What Info knows of a header: the identification and the save it settles.
Known knownFrom(const std::vector<uint8_t>& data) {
    Known k;
    k.size = identifyWithDats(data.data(), static_cast<const DatIndex*>(nullptr),
                              &k.outcome.cartridge, &k.outcome.datFile, &k.outcome.game);
    k.outcome.saveRam = parseSaveRamField(data.data());
    settleSave(data.data(), &k.outcome);
    return k;
}

} // namespace

TEST(BuiltInList, HeadersOfItsRowsNameAndPresetTheCartridge) {
    struct Case {
        const char* what;
        const char* serial;
        int32_t checksum;  // -1: the computed one
        int64_t firstLong; // -1: the maker's
        uint32_t romSize;  // the header's
        bool saveRam;      // the header declares 0x200001..0x203FFF
        const char* title; // nullptr: not in the list (the header names it)
        const char* board;
        SaveKind save;
        const char* family;
        const char* chip;
        const char* altChip;
        uint32_t saveBytes;
        int ramType;
        int ramSize;
        int32_t size;
    };
    const Case cases[] = {
        // Our table, by serial and checksum.
        {"EEPROM, UE", "GM G-4060  -00", 0x9D79, -1, 0x100000, false,
         "Wonder Boy in Monster World (Europe, USA)", "rom_eeprom_mode1", SaveKind::Eeprom, "sega",
         "x24c01", "", 128, 1, 0, 0x100000},
        {"EEPROM, the J checksum", "GM G-4060  -00", 0x0278, -1, 0x100000, false,
         "Wonder Boy V - Monster World III (Japan, Korea)", "rom_eeprom_mode1", SaveKind::Eeprom,
         "sega", "x24c01", "", 128, 1, 0, 0xA0000},
        {"EA wiring where MAME says SRAM", "GM T-50606 -00", 0x8512, -1, 0x100000, false,
         "Bill Walsh College Football (Europe, USA)", "rom_nhlpa", SaveKind::Eeprom, "ea", "x24c01",
         "", 128, 1, 0, 0x100000},
        {"two chips in the sources", "GM T-81406 -00", 0xDB97, -1, 0x300000, false,
         "NBA Jam Tournament Edition (World)", "rom_nbajamte", SaveKind::Eeprom, "acclaim2",
         "24c04", "24c02", 512, 1, 0, 0x300000},
        {"a shared header and its first long", "GM 00000000-00", 0x168B, 0x444E4C44, 0x100000,
         false, "Micro Machines Military (Europe, J-Cart)", "rom_codemast", SaveKind::Eeprom,
         "codemasters", "24c08", "", 1024, 1, 0, 0x100000},
        {"the shared header with another first long", "GM 00000000-00", 0x168B, -1, 0x100000, false,
         nullptr, "", SaveKind::None, "", "", "", 0, -1, 0, 0x100000},
        {"the serial with another checksum", "GM T-120096-00", 0x1234, -1, 0x100000, false, nullptr,
         "", SaveKind::None, "", "", "", 0, -1, 0, 0x100000},
        {"patched to SRAM", "GM G-4060  -00", 0x9D79, -1, 0x100000, true, nullptr, "",
         SaveKind::Sram, "", "", "", 0x4000, 0, 0x4000, 0x100000},
        // MAME's rows, by serial.
        {"SRAM", "GM G-5502  -00", -1, -1, 0xA0000, false, "Vermilion (Japan)", "rom_sram",
         SaveKind::Sram, "", "", "", 0x4000, 0, 0x4000, 0xA0000},
        {"a European box serial", "GM MK-1234 -00", -1, -1, 0x200000, false,
         "ATP Tour Championship Tennis (Europe)", "rom_sram", SaveKind::Sram, "", "", "", 0x4000, 0,
         0x4000, 0x200000},
        {"the header's size picks the revision", "GM G-4054  -00", -1, -1, 0x80000, false,
         "QuackShot Starring Donald Duck ~ QuackShot - Guruzia Ou no Hihou (World, alt PCB)", "",
         SaveKind::None, "", "", "", 0, -1, 0, 0x80000},
        {"an EEPROM board MAME names", "GM G-4503  -00", -1, -1, 0x20000, false,
         "Game Toshokan (Japan, rev. A)", "rom_eeprom", SaveKind::Eeprom, "sega", "x24c01", "", 128,
         1, 0, 0x20000},
        {"a 32X row keeps its size class", "GM GM-4003 -00", -1, -1, 0x300000, false,
         "Doom (Japan, USA)", "", SaveKind::None, "", "", "", 0, -1, 0, 0x300000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RomSpec spec;
        spec.size = c.romSize;
        spec.serial = c.serial;
        spec.checksum = c.checksum;
        spec.firstLong = c.firstLong;
        spec.saveRam = c.saveRam;
        spec.saveRamEnd = 0x203FFF;
        const Known k = knownFrom(first8k(spec));
        EXPECT_EQ(k.size, c.size);
        const InfoOutcome& o = k.outcome;
        if (c.title) {
            ASSERT_TRUE(o.game.has_value());
            EXPECT_EQ(o.cartridge.source, CartridgeInfo::BuiltInList);
            EXPECT_EQ(o.cartridge.title, c.title);
            EXPECT_EQ(o.game->board, c.board);
        } else {
            EXPECT_EQ(o.cartridge.source, CartridgeInfo::Header);
        }
        EXPECT_EQ(o.save.kind, c.save);
        EXPECT_EQ(o.save.eepromFamily, c.family);
        EXPECT_EQ(o.save.eepromChip, c.chip);
        EXPECT_EQ(o.save.eepromAltChip, c.altChip);
        EXPECT_EQ(o.save.bytes, c.saveBytes);
        EXPECT_EQ(o.ramTypePreset, c.ramType);
        EXPECT_EQ(o.ramSizePreset, c.ramSize);
        EXPECT_EQ(o.noSaveRam, c.save == SaveKind::None);
        // The EEPROM engine's name of the save.
        if (c.save == SaveKind::Eeprom)
            EXPECT_EQ(eepromSetupText(o.save), QString(c.family) + ":" + c.chip +
                                                   (*c.altChip ? QString("/") + c.altChip : ""));
        else
            EXPECT_EQ(eepromSetupText(o.save), "");
    }
}

TEST(BuiltInList, TheTablesOfTheFirst8KbStillComeFirst) {
    // Sonic & Knuckles' key in the table of the first 8 KB, behind a serial
    // the list knows: the table names it, the list gives its board and save.
    RomSpec spec;
    spec.size = 0x200000;
    spec.forceKey = true;
    spec.key = 0x9FD07B6A;
    spec.serial = "GM G-5502  -00";
    const Known k = knownFrom(first8k(spec));
    EXPECT_EQ(k.outcome.cartridge.source, CartridgeInfo::GameTable);
    EXPECT_EQ(k.outcome.cartridge.title, "Sonic & Knuckles (World)");
    ASSERT_TRUE(k.outcome.game.has_value());
    EXPECT_EQ(k.outcome.save.kind, SaveKind::Sram);
}

TEST(BuiltInList, TheReportsOwnLines) {
    RomSpec spec;
    spec.size = 0x300000;
    spec.serial = "GM T-81406 -00";
    spec.checksum = 0xCC3F;
    std::vector<uint8_t> data = first8k(spec);
    memcpy(&data[0x1F0], "U  ", 3);
    Known k = knownFrom(data);
    k.outcome.mapperTypePreset = 0;
    EXPECT_EQ(identificationLines(data.data(), k.outcome),
              (QStringList{"Game: NBA Jam Tournament Edition (World) (built-in list)",
                           "Serial: GM T-81406 -00", "Region: U (the Americas)",
                           "Board: rom_nbajamte (built-in list), MMC TYPE NORMAL",
                           "Save: serial EEPROM, acclaim2 wiring, 24c04 (or 24c02), 512 bytes "
                           "(built-in list)"}));

    // A header the list does not know: its own name, its region bits.
    RomSpec homebrew;
    homebrew.overseasTitle = "  MY   HOMEBREW  ";
    data = first8k(homebrew);
    memcpy(&data[0x1F0], "8  ", 3);
    k = knownFrom(data);
    k.outcome.mapperTypePreset = 0;
    EXPECT_EQ(
        identificationLines(data.data(), k.outcome),
        (QStringList{"Game: MY HOMEBREW (header)", "Serial: GM 00000000-00", "Region: 8 (Europe)",
                     "Board: not listed, MMC TYPE NORMAL", "Save: none declared (header)"}));
}

TEST(BuiltInList, AnImageIsFoundByItsCrcSha1AndSizeTogether) {
    const GameList& list = GameList::builtIn();
    // Both MAME lists and our table.
    EXPECT_GT(list.size(), 2700);
    const QByteArray sha1 = "c5fe0fe967369e9d9e855fd3c7826c8f583c49e3";
    const auto row = list.findImage(0x1a3da8c5, sha1.toUpper(), 2097152);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->title, "ATP Tour Championship Tennis (Europe)");
    EXPECT_EQ(row->sha1Hex, sha1);
    QByteArray forged = sha1;
    forged[39] = '0';
    EXPECT_FALSE(list.findImage(0x1a3da8c5, forged, 2097152).has_value());
    EXPECT_FALSE(list.findImage(0x1a3da8c4, sha1, 2097152).has_value());
    EXPECT_FALSE(list.findImage(0x1a3da8c5, sha1, 2097150).has_value());
    EXPECT_FALSE(list.findImage(0x1a3da8c5, "not hex", 2097152).has_value());
    EXPECT_EQ(eepromChipBytes("24c65"), 8192u);
    EXPECT_EQ(eepromChipBytes("x24c01"), 128u);
    EXPECT_EQ(eepromChipBytes("24c32"), 0u);
}

TEST(BuiltInList, EveryEepromSaveItGivesIsOneTheEngineTakes) {
    const GameList& list = GameList::builtIn();
    int eeproms = 0;
    for (int i = 0; i < list.size(); ++i) {
        const GameFacts row = list.row(i);
        if (row.save.kind != SaveKind::Eeprom || row.save.eepromFamily.isEmpty())
            continue;
        ++eeproms;
        std::string error;
        const auto setups = parseEepromSetup(eepromSetupText(row.save).toStdString(), &error);
        EXPECT_FALSE(setups.empty()) << row.title.toStdString() << ": " << error;
        for (const EepromSetup& setup : setups)
            EXPECT_EQ(setup.chip->size, eepromChipBytes(QString::fromLatin1(setup.chip->name)))
                << row.title.toStdString();
        EXPECT_EQ(row.save.bytes, eepromChipBytes(row.save.eepromChip)) << row.title.toStdString();
    }
    EXPECT_GE(eeproms, 60); // MAME's EEPROM boards and our 31 rows
}
