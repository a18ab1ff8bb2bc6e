// The formats beyond Logiqx and clrmamepro: MAME's software lists, and DATs
// of any format in a zip, read in place; the serials MAME lists.
#include "dat/index.h"
#include "dat/zip.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <zip.h>

#include <utility>
#include <vector>

using namespace testsupport;

namespace {

std::string text(const QString& s) {
    return s.toStdString();
}

std::string describe(const DatEntry& e) {
    return text(QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                    .arg(e.game, e.romName)
                    .arg(e.size)
                    .arg(e.hasCrc ? QString::number(e.crc, 16) : QStringLiteral("-"))
                    .arg(QString::fromLatin1(e.sha1), e.serial, e.datFile));
}

std::string describe(const std::optional<DatEntry>& e) {
    return e ? describe(*e) : "none";
}

const char kSha1Sonic[] = "6ddb7de1e17e7f6cdb88927bd906352030daa194";
const char kSha1Chip[] = "422570b5d849539fc223125065bdaf8207b06fbc";

// A list as MAME ships it: a DOCTYPE, a comment, a cartridge of one file
// with serials for two regions, one of four interleaved chips, one whose
// file is swapped, a bad dump, and save RAM areas that are no ROM.
const char kSoftwareList[] = R"XML(<?xml version="1.0"?>
<!DOCTYPE softwarelist SYSTEM "softwarelist.dtd">
<!--
license:CC0-1.0
-->
<softwarelist name="megadriv" description="Sega Mega Drive / Genesis cartridges">
	<software name="sonic">
		<description>Sonic The Hedgehog (Europe, USA)</description>
		<year>1991</year>
		<publisher>Sega</publisher>
		<info name="serial" value="MK-1009 (USA), MK-1009-50 (Euro)"/>
		<info name="alt_title" value="&#x30bd;&#x30cb;&#x30c3;&#x30af;"/>
		<part name="cart" interface="megadriv_cart">
			<dataarea name="rom" width="16" endianness="big" size="524288">
				<rom name="mpr-13913.ic1" size="524288" crc="f9394e97" sha1="6ddb7de1e17e7f6cdb88927bd906352030daa194" offset="000000"/>
			</dataarea>
		</part>
	</software>
	<software name="chips" cloneof="sonic">
		<description>Four Chips &amp; More (Prototype)</description>
		<info name="serial" value="MK-1058-50"/>
		<part name="cart" interface="megadriv_cart">
			<dataarea name="rom" width="16" endianness="big" size="2097152">
				<rom name="u4.bin" size="524288" crc="7617d73d" sha1="422570b5d849539fc223125065bdaf8207b06fbc" offset="0x000001" loadflag="load16_byte"/>
				<rom name="u5.bin" size="524288" crc="7aa45fbb" sha1="9020c130f9f1956d751c0e655d9f5b9295caa2f3" offset="0x000000" loadflag="load16_byte"/>
			</dataarea>
		</part>
	</software>
	<software name="swapped">
		<description>Swapped</description>
		<part name="cart" interface="megadriv_cart">
			<feature name="slot" value="rom_sram"/>
			<dataarea name="rom" width="16" endianness="big" size="1048576">
				<rom name="s.bin" size="1048576" crc="12345678" sha1="1234567812345678123456781234567812345678" offset="0" loadflag="load16_word_swap"/>
			</dataarea>
			<dataarea name="sram" size="16384">
			</dataarea>
		</part>
	</software>
	<software name="bad">
		<description>Bad Dump</description>
		<part name="cart" interface="megadriv_cart">
			<dataarea name="rom" size="131072">
				<rom name="b.bin" size="131072" crc="abcdef01" sha1="abcdef01abcdef01abcdef01abcdef01abcdef01" status="baddump"/>
			</dataarea>
		</part>
	</software>
</softwarelist>
)XML";

QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    EXPECT_EQ(file.write(bytes), bytes.size());
    return path;
}

DatIndex loaded(const QByteArray& bytes, const QString& name = QStringLiteral("megadriv.xml")) {
    DatIndex index;
    QString error;
    EXPECT_TRUE(index.loadData(bytes, name, &error)) << text(error);
    return index;
}

std::vector<std::string> forSerial(const DatIndex& index, const char* serial) {
    std::vector<std::string> seen;
    for (const DatEntry& e : index.entriesForSerial(QString::fromLatin1(serial)))
        seen.push_back(text(e.game) + "|" + std::to_string(e.size));
    return seen;
}

// A zip of these files (name, bytes), stored as they are (a test can find
// and change their bytes), as libzip writes it.
QByteArray zipOf(const std::vector<std::pair<const char*, QByteArray>>& files) {
    TempDir dir;
    const std::string path = dir.file("z.zip");
    int code = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    EXPECT_NE(zip, nullptr);
    // Each source copies its bytes: the vector's buffers may go.
    std::vector<QByteArray> keep;
    for (const auto& [name, bytes] : files) {
        keep.push_back(bytes);
        zip_source_t* source =
            zip_source_buffer(zip, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
        const zip_int64_t index = zip_file_add(zip, name, source, ZIP_FL_ENC_UTF_8);
        EXPECT_GE(index, 0);
        EXPECT_EQ(zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_STORE, 0), 0);
    }
    EXPECT_EQ(zip_close(zip), 0);
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

const char kLogiqx[] = R"XML(<?xml version="1.0"?>
<datafile>
	<game name="Alpha (Europe)">
		<rom name="Alpha (Europe).md" size="524288" crc="89abcdef" sha1="0123456789abcdef0123456789abcdef01234567" serial="MK-1079"/>
	</game>
</datafile>
)XML";
const char kClrmamepro[] =
    "clrmamepro ( name x )\ngame ( name \"Beta (USA)\" rom ( name b.md size 1048576 crc 01234567 "
    "serial \"00001009\" ) )\n";

} // namespace

TEST(SoftwareList, EntriesAreTheCartridgesWhoseImageTheListHashes) {
    const DatIndex index = loaded(kSoftwareList);
    EXPECT_EQ(index.size(), 4);
    // The one-file cartridge is its image: found by SHA-1, named by its
    // description, with the serials as listed.
    EXPECT_EQ(describe(index.match(kSha1Sonic, 0, 0)),
              std::string("Sonic The Hedgehog (Europe, USA)|mpr-13913.ic1|524288|f9394e97|") +
                  kSha1Sonic + "|MK-1009 (USA), MK-1009-50 (Euro)|megadriv.xml");
    EXPECT_EQ(describe(index.match("none", 0xf9394e97, 524288)), "none")
        << "a SHA-1 decides where the entry has one";
    // A chip of several, a swapped file and a bad dump are no image.
    const std::pair<const char*, uint32_t> notImages[] = {
        {kSha1Chip, 0x7617d73d},
        {"1234567812345678123456781234567812345678", 0x12345678},
        {"abcdef01abcdef01abcdef01abcdef01abcdef01", 0xabcdef01}};
    for (const auto& [sha1, crc] : notImages) {
        EXPECT_EQ(describe(index.match(sha1, crc, 524288)), "none") << sha1;
        EXPECT_EQ(describe(index.match(sha1, crc, 1048576)), "none") << sha1;
        EXPECT_EQ(describe(index.match(sha1, crc, 131072)), "none") << sha1;
    }
}

TEST(SoftwareList, SerialsFindTheCartridgeInEveryRegionListed) {
    const DatIndex index = loaded(kSoftwareList);
    struct Case {
        const char* header;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"GM MK-1009 -00", {"Sonic The Hedgehog (Europe, USA)|524288"}},
        {"GM MK-1009-50", {"Sonic The Hedgehog (Europe, USA)|524288"}},
        // The European box's "-50" is not on the header.
        {"GM MK-1058 -00", {"Four Chips & More (Prototype)|2097152"}},
        {"GM MK-1058", {"Four Chips & More (Prototype)|2097152"}},
        {"GM MK-1058 -01", {"Four Chips & More (Prototype)|2097152"}},
        {"GM MK-105", {}},
        {"GM MK-1009 -01", {"Sonic The Hedgehog (Europe, USA)|524288"}},
        {"GM USA", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(forSerial(index, c.header), c.found) << c.header;
}

TEST(SoftwareList, SerialComparisonsOfListedSerials) {
    struct Case {
        const char* header;
        const char* dat;
        bool match;
    };
    const Case cases[] = {
        {"GM MK-1401 -00", "MK-1401 (USA), MK-1401-50 (Euro)", true},
        {"GM MK-1401 -00", "G-5514 (Jpn), MK-1401-50 (Euro)", true},
        {"GM G-5514  -00", "G-5514 (Jpn), MK-1135-50 (Euro)", true},
        {"GM G-5515  -00", "G-5514 (Jpn), MK-1135-50 (Euro)", false},
        {"GM MK-1135 -50", "G-5514 (Jpn), MK-1135-50 (Euro)", true},
        {"GM T-50396 -00", "T-50396", true}, // a number that begins with 50
        {"GM T -00", "T-50", false},         // "-50" follows a number
        {"GM 00001009-00", "00001009-50", true},
        {"GM 00001009-00", "00001009-51", false},
        {"GM (USA)", "(USA)", false},             // nothing but a region
        {"GM MK-1009 -00", "MK-1009 (USA", true}, // an unclosed bracket ends the serial
    };
    for (const Case& c : cases)
        EXPECT_EQ(serialsMatch(c.header, c.dat), c.match) << c.header << " / " << c.dat;
}

TEST(SoftwareList, AFileOfOneSoftwareLoadsAndANamelessOneAddsNothing) {
    const DatIndex one =
        loaded("<software name=\"x\"><description>X</description><part><dataarea name=\"rom\" "
               "size=\"4\"><rom name=\"x.bin\" size=\"4\" "
               "crc=\"0badf00d\"/></dataarea></part></software>");
    EXPECT_EQ(describe(one.match(QByteArray(), 0x0badf00d, 4)), "X|x.bin|4|badf00d|||megadriv.xml");
    // Without a description the software's own name names it.
    const DatIndex named = loaded("<softwarelist><software name=\"short\"><part><dataarea "
                                  "name=\"rom\"><rom name=\"r\" size=\"4\" crc=\"1\"/></dataarea>"
                                  "</part></software><software><part><dataarea name=\"rom\">"
                                  "<rom name=\"r\" size=\"4\" crc=\"2\"/></dataarea></part>"
                                  "</software></softwarelist>");
    EXPECT_EQ(named.size(), 1);
    EXPECT_EQ(describe(named.match(QByteArray(), 1, 4)), "short|r|4|1|||megadriv.xml");
}

TEST(SoftwareList, TheListsOnThisMachineLoad) {
    // The lists the built-in database is made from, when they are here.
    for (const char* path :
         {"/usr/share/games/mame/hash/megadriv.xml", "/usr/share/games/mame/hash/32x.xml"}) {
        if (!QFile::exists(path))
            GTEST_SKIP() << path << " is not installed";
        DatIndex index;
        QString error;
        EXPECT_TRUE(index.load(path, &error)) << text(error);
        EXPECT_GT(index.size(), 200) << path;
    }
}

TEST(ZippedDat, EveryFormatReadsAsItDoesUnzipped) {
    TempDir dir;
    const std::pair<const char*, QByteArray> dats[] = {
        {"Sega - Mega Drive.dat", kLogiqx},
        {"md.dat", kClrmamepro},
        {"megadriv.xml", kSoftwareList},
    };
    for (const auto& [name, bytes] : dats) {
        SCOPED_TRACE(name);
        const QByteArray zipped = zipOf({{name, bytes}});
        const DatIndex plain = loaded(bytes, "md.zip");
        const DatIndex fromBytes = loaded(zipped, "md.zip");
        const QString path = writeFile(QString::fromStdString(dir.file("md.zip")), zipped);
        const QString cache = QString::fromStdString(dir.file("cache"));
        QDir(cache).removeRecursively();
        for (const bool again : {false, true}) {
            DatIndex fromFile;
            fromFile.setCacheFolder(cache);
            QString error;
            ASSERT_TRUE(fromFile.load(path, &error)) << text(error);
            EXPECT_EQ(fromFile.filesFromCache(), again ? 1 : 0);
            for (const DatIndex* index : {&fromBytes, static_cast<const DatIndex*>(&fromFile)}) {
                EXPECT_EQ(index->size(), plain.size());
                // Texts are read from the DAT inside, when asked.
                for (const auto& [sha1, crc, size] :
                     {std::make_tuple(QByteArray("0123456789abcdef0123456789abcdef01234567"),
                                      0x89abcdefu, qint64(524288)),
                      std::make_tuple(QByteArray(), 0x01234567u, qint64(1048576)),
                      std::make_tuple(QByteArray(kSha1Sonic), 0u, qint64(0))})
                    EXPECT_EQ(describe(index->match(sha1, crc, size)),
                              describe(plain.match(sha1, crc, size)));
                for (const char* serial : {"GM MK-1079 -00", "GM 00001009-00", "GM MK-1009 -00"})
                    EXPECT_EQ(forSerial(*index, serial), forSerial(plain, serial)) << serial;
            }
        }
    }
}

TEST(ZippedDat, AReadmeBesideTheDatIsLeftAlone) {
    const DatIndex index =
        loaded(zipOf({{"readme.txt", "hello"}, {"dats/", QByteArray()}, {"md.DAT", kClrmamepro}}),
               "md.zip");
    EXPECT_EQ(index.size(), 1);
}

TEST(ZippedDat, ZipsThatHoldNoOneDatAreRefused) {
    QByteArray damaged = zipOf({{"md.dat", QByteArray(kClrmamepro)}});
    // Stored, not deflated: the DAT's bytes are there to be changed, which
    // its CRC-32 in the zip finds.
    const int at = damaged.indexOf("Beta");
    ASSERT_GT(at, 0);
    damaged[at] = 'Z';
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* error;
    };
    const Case cases[] = {
        {"two", zipOf({{"a.dat", kClrmamepro}, {"b.xml", kLogiqx}}),
         "two.zip is a zip of 2 files: a zipped DAT holds one DAT (*.dat or *.xml)"},
        {"none", zipOf({{"a.txt", "x"}, {"b.txt", "y"}}),
         "none.zip is a zip of 2 files: a zipped DAT holds one DAT (*.dat or *.xml)"},
        // libzip writes no file for an empty zip: its end record alone.
        {"empty", QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'),
         "empty.zip is a zip that holds no file"},
        {"nested", zipOf({{"inner.zip", zipOf({{"md.dat", kClrmamepro}})}}),
         "nested.zip is not a DAT file: it is a zip inside a zip"},
        {"notdat", zipOf({{"a.dat", "just words"}}),
         "notdat.zip is not a DAT file: it is neither XML nor clrmamepro text"},
        {"cut", zipOf({{"md.dat", kClrmamepro}}).left(40), "cut.zip is not a valid zip file: "},
        {"damaged", damaged, "damaged.zip is not a valid zip file: md.dat: CRC error"},
    };
    for (const Case& c : cases) {
        DatIndex index;
        QString error;
        const QString name = QString::fromLatin1(c.name) + QStringLiteral(".zip");
        EXPECT_FALSE(index.loadData(c.bytes, name, &error)) << c.name;
        EXPECT_TRUE(error.startsWith(QString::fromLatin1(c.error)))
            << c.name << ": " << text(error);
        EXPECT_TRUE(index.empty());
    }
}

TEST(ZippedDat, ADatLargerThanTheLimitIsRefusedWhileItUnpacks) {
    // The size the zip states is checked first, the bytes as they come in
    // any case (a zip may state less than it holds).
    const QByteArray big = zipOf({{"md.dat", QByteArray(1 << 20, ' ')}});
    dat::Unzipped out;
    QString error;
    EXPECT_FALSE(dat::unzipDat(QString(), big, QStringLiteral("big.zip"), QString(), 1000, nullptr,
                               &out, &error));
    EXPECT_EQ(text(error), "big.zip/md.dat is too large for a DAT file (more than 0 MB)");
    EXPECT_TRUE(dat::unzipDat(QString(), big, QStringLiteral("big.zip"), QString(), 1 << 20,
                              nullptr, &out, &error))
        << text(error);
    EXPECT_EQ(out.bytes.size(), 1 << 20);
    EXPECT_EQ(text(out.member), "md.dat");
}

TEST(ZippedDat, AFolderFindsZipsAndListsBesideDats) {
    TempDir dir;
    for (const char* name : {"a.dat", "b.zip", "c.xml", "d.txt", "E.ZIP"})
        writeFile(QString::fromStdString(dir.file(name)), "x");
    QStringList names;
    for (const QString& path : DatIndex::findDats({QString::fromStdString(dir.path())}))
        names << QFileInfo(path).fileName();
    EXPECT_EQ(names, (QStringList{"E.ZIP", "a.dat", "b.zip", "c.xml"}));
}
