// DAT files: both formats giving one index, the serial rule, errors that
// name file and line, the limits on hostile files, cancel, and the cache.
#include "dat/cache.h"
#include "dat/index.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <functional>
#include <iterator>

using namespace testsupport;

namespace {

std::string text(const QString& s) {
    return s.toStdString();
}

// Every field of an entry but the DAT's file name, for comparing.
std::string describe(const DatEntry& e) {
    return text(QStringLiteral("%1|%2|%3|%4|%5|%6")
                    .arg(e.game, e.romName)
                    .arg(e.size)
                    .arg(e.hasCrc ? QString::number(e.crc, 16) : QStringLiteral("-"))
                    .arg(QString::fromLatin1(e.sha1), e.serial));
}

std::string describe(const std::optional<DatEntry>& e) {
    return e ? describe(*e) : "none";
}

std::vector<std::string> games(const QVector<DatEntry>& entries) {
    std::vector<std::string> names;
    for (const DatEntry& e : entries)
        names.push_back(text(e.game));
    return names;
}

const char kSha1A[] = "0123456789abcdef0123456789abcdef01234567";
const char kSha1B[] = "89abcdef0123456789abcdef0123456789abcdef";

// Quoted parentheses, keys and blocks the reader does not know, a serial on
// the game and one on the rom, and a block that is not a game.
const char kClrmamepro[] = R"DAT(clrmamepro (
	name "Sega - Mega Drive - Genesis"
	description "Sega - Mega Drive - Genesis (2024)"
	version 20240101
)

game (
	name "Sonic (World) (Rev 1)"
	description "Sonic (World) (Rev 1)"
	serial "GAME-SERIAL"
	releaseyear 1991
	rom ( name "Sonic (World) (Rev 1).md" size 524288 crc 0AB12CD3 md5 0123456789ABCDEF0123456789ABCDEF sha1 0123456789ABCDEF0123456789ABCDEF01234567 serial "00001009-01" flags verified )
)

game (
	name "Mini ) Game"
	extra ( nested ( deeper "x ) y (" ) count 1 )
	serial "MK-1079"
	rom ( name "Mini (.md" size 131072 crc DEADBEEF )
)

resource ( name "bios" rom ( name "bios.bin" size 2048 crc 11111111 ) )
)DAT";

TEST(DatFile, ReadsClrmameproText) {
    DatIndex index;
    QString error;
    ASSERT_TRUE(index.loadData(kClrmamepro, "folder/md.dat", &error)) << text(error);
    EXPECT_EQ(index.size(), 2) << "the resource block is no game";

    const std::optional<DatEntry> sonic = index.match(QByteArray(kSha1A).toUpper(), 0, 0);
    ASSERT_TRUE(sonic);
    EXPECT_EQ(describe(sonic), std::string("Sonic (World) (Rev 1)|Sonic (World) (Rev 1).md|524288|"
                                           "ab12cd3|") +
                                   kSha1A + "|00001009-01")
        << "the rom's serial wins over the game's";
    EXPECT_EQ(text(sonic->datFile), "md.dat");

    const std::optional<DatEntry> mini = index.match(kSha1B, 0xDEADBEEF, 131072);
    EXPECT_EQ(describe(mini), "Mini ) Game|Mini (.md|131072|deadbeef||MK-1079");
    EXPECT_FALSE(index.match(kSha1B, 0x11111111, 2048));
}

// One set of games written in both formats.
struct Game {
    const char* name;
    const char* rom;
    qint64 size; // -1: none
    const char* crc;
    const char* sha1;
    const char* gameSerial;
    const char* romSerial;
};

const Game kGames[] = {
    {"Alpha (Europe)", "Alpha (Europe).md", 524288, "89ABCDEF", kSha1A, "", "MK-1079 -00"},
    {"Beta & Co (USA)", "Beta.md", 1048576, "01234567", "", "00001009", ""},
    {"Gamma (Japan)", "Gamma.md", 262144, "FEDCBA98", kSha1B, "00001009-00", "T-12046"},
    {"Alpha (Europe) (Dup)", "Alpha dup.md", 524288, "89ABCDEF", kSha1A, "", "MK-1079"},
    {"Delta (USA)", "Delta.md", 1048576, "01234567", "", "", "00001009 -01"},
    {"No Size", "NoSize.md", -1, "55555555", "", "", ""},
};

QByteArray asXml(bool bom) {
    QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE datafile PUBLIC \"-//Logiqx//"
                                 "DTD ROM Management Datafile//EN\" \"datafile.dtd\">\n"
                                 "<datafile>\n<header><name>x (a &gt; b)</name></header>\n");
    for (const Game& g : kGames) {
        const auto esc = [](const char* s) { return QString(s).toHtmlEscaped(); };
        xml += QStringLiteral("<game name=\"%1\">\n").arg(esc(g.name));
        xml += QStringLiteral("  <rom name=\"%1\"").arg(esc(g.rom));
        if (g.size >= 0)
            xml += QStringLiteral(" size=\"%1\"").arg(g.size);
        xml += QStringLiteral(" crc=\"%1\"").arg(g.crc);
        if (*g.sha1)
            xml += QStringLiteral(" sha1=\"%1\"").arg(g.sha1);
        if (*g.romSerial)
            xml += QStringLiteral(" serial=\"%1\"").arg(g.romSerial);
        xml += QStringLiteral("/>\n");
        if (*g.gameSerial)
            xml += QStringLiteral("  <serial>%1</serial>\n").arg(g.gameSerial);
        xml += QStringLiteral("</game>\n");
    }
    xml += QStringLiteral("</datafile>\n");
    return (bom ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + xml.toUtf8();
}

QByteArray asClrmamepro(bool bom) {
    QString dat = QStringLiteral("clrmamepro ( name \"x (a > b)\" )\r\n");
    for (const Game& g : kGames) {
        dat += QStringLiteral("game (\r\n\tname \"%1\"\r\n").arg(g.name);
        dat += QStringLiteral("\trom ( name \"%1\"").arg(g.rom);
        if (g.size >= 0)
            dat += QStringLiteral(" size %1").arg(g.size);
        dat += QStringLiteral(" crc %1").arg(g.crc);
        if (*g.sha1)
            dat += QStringLiteral(" sha1 %1").arg(g.sha1);
        if (*g.romSerial)
            dat += QStringLiteral(" serial \"%1\"").arg(g.romSerial);
        dat += QStringLiteral(" )\r\n");
        // After the rom: a game's serial may come anywhere in its block.
        if (*g.gameSerial)
            dat += QStringLiteral("\tserial \"%1\"\r\n").arg(g.gameSerial);
        dat += QStringLiteral(")\r\n");
    }
    return (bom ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + dat.toUtf8();
}

// What an index of kGames answers: lookups by hash, then by serial.
struct Lookup {
    QByteArray sha1;
    uint32_t crc;
    qint64 size;
};
const Lookup kLookups[] = {
    {kSha1A, 0, 0},                     // Alpha, the first of two
    {kSha1B, 0, 0},                     // Gamma
    {"ffff", 0x89ABCDEF, 524288},       // Alpha's CRC: it has a SHA-1, so no
    {"ffff", 0x01234567, 1048576},      // Beta, the first of two by CRC
    {"ffff", 0x01234567, 1048575},      // wrong size
    {"ffff", 0x55555555, -1},           // an entry without size never matches by CRC
    {QByteArray(), 0xFEDCBA98, 262144}, // Gamma has a SHA-1
};
const char* const kHeaderSerials[] = {"GM MK-1079 -00", "GM 00001009-00", "GM 00001009-01",
                                      "GM T-12046 -00", "GM 00001009",    "GM         "};

std::vector<std::string> answers(const DatIndex& index) {
    std::vector<std::string> seen;
    for (const Lookup& l : kLookups)
        seen.push_back(describe(index.match(l.sha1, l.crc, l.size)));
    for (const char* serial : kHeaderSerials) {
        std::string line = std::string(serial) + ":";
        for (const DatEntry& e : index.entriesForSerial(serial))
            line += " " + describe(e);
        seen.push_back(line);
    }
    return seen;
}

TEST(DatFile, BothFormatsGiveTheSameIndex) {
    std::vector<std::string> reference;
    for (const bool bom : {false, true}) {
        for (const bool xml : {true, false}) {
            DatIndex index;
            QString error;
            ASSERT_TRUE(index.loadData(xml ? asXml(bom) : asClrmamepro(bom), "md.dat", &error))
                << text(error);
            EXPECT_EQ(index.size(), int(std::size(kGames)));
            const std::vector<std::string> seen = answers(index);
            if (reference.empty())
                reference = seen;
            EXPECT_EQ(seen, reference) << "xml " << xml << ", bom " << bom;
        }
    }
    ASSERT_EQ(reference.size(), std::size(kLookups) + std::size(kHeaderSerials));
    EXPECT_EQ(reference[0], std::string("Alpha (Europe)|Alpha (Europe).md|524288|89abcdef|") +
                                kSha1A + "|MK-1079 -00");
    EXPECT_EQ(reference[2], "none");
    EXPECT_EQ(reference[3], "Beta & Co (USA)|Beta.md|1048576|1234567||00001009");
    EXPECT_EQ(reference[4], "none");
    EXPECT_EQ(reference[5], "none");
    EXPECT_EQ(reference[6], "none");
    const std::string alpha = std::string("|524288|89abcdef|") + kSha1A;
    EXPECT_EQ(reference[7], "GM MK-1079 -00: Alpha (Europe)|Alpha (Europe).md" + alpha +
                                "|MK-1079 -00 Alpha (Europe) (Dup)|Alpha dup.md" + alpha +
                                "|MK-1079")
        << "with and without the revision, in load order";
    EXPECT_EQ(reference[8], "GM 00001009-00: Beta & Co (USA)|Beta.md|1048576|1234567||00001009")
        << "the rom's serial wins over the game's";
}

TEST(DatFile, SerialComparisons) {
    struct Case {
        const char* header;
        const char* dat;
        bool match;
    };
    const Case cases[] = {
        {"GM 00001009-00", "00001009-00", true},
        {"GM 00001009-00", "00001009", true},     // the DAT gives no revision
        {"GM 00001009-00", "00001009-01", false}, // another revision
        {"GM 00001009", "00001009-00", false},    // only the header's revision is dropped
        {"GM MK-1079 -00", "MK-1079", true},
        {"GM MK-1079 -00", "MK-1079-00", true},
        {"GM MK-1079 -00", " MK - 1079 - 00 ", true}, // spaces anywhere
        {"GM SIK-MINI-04", "SIK-MINI-04", true},
        {"GM SIK-MINI-04", "SIK-MINI", true},
        {"GM SIK-MINI-04", "SIK-MINI-4", false},
        {"GM T-48036 -00", "t-48036", false},       // exact apart from spaces
        {"AI 12345-00", "12345", true},             // any two-letter type
        {"00001009-00", "00001009-00", true},       // a header without a type
        {"GM 00001009-00", "GM 00001009-00", true}, // the DAT copies the header
        {"GM 00001009-00", "GM 00001009", true},
        {"GM 00001009-00", "AI 00001009-00", true}, // the type is not compared
        {"GM 00001009-00", "GM00001009-00", false}, // a type has its space
        {"G1 00001009-00", "00001009-00", false},
        {"GM 00001009-0A", "00001009", false}, // a revision is two digits
        {"", "X", false},
        {"GM ", "", false},
        {"GM           ", "   ", false},
        {"GM X", "", false},
        {"", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(serialsMatch(c.header, c.dat), c.match) << c.header << " / " << c.dat;
}

TEST(DatFile, EntriesForSerialFollowTheRuleInLoadOrder) {
    const char* serials[] = {"00001009-00", "00001009", "00001009-01", "MK-1079",  "00001009 ",
                             "MK-1079 -00", "",         "SIK-MINI",    "00001009", "GM 00001009-00",
                             "GM 00001009"};
    QByteArray first = "clrmamepro ( name x )\n", second = first;
    for (size_t i = 0; i < std::size(serials); ++i)
        (i % 2 ? second : first) +=
            QStringLiteral("game ( name \"g%1\" rom ( name r size 1 crc %1 serial \"%2\" ) )\n")
                .arg(i)
                .arg(serials[i])
                .toUtf8();
    DatIndex index;
    QString error;
    ASSERT_TRUE(index.loadData(first, "a.dat", &error)) << text(error);
    ASSERT_TRUE(index.loadData(second, "b.dat", &error)) << text(error);

    // Load order: every entry of the first file, then of the second.
    std::vector<size_t> order;
    for (size_t i = 0; i < std::size(serials); i += 2)
        order.push_back(i);
    for (size_t i = 1; i < std::size(serials); i += 2)
        order.push_back(i);
    for (const char* header : {"GM 00001009-00", "GM 00001009-01", "GM 00001009", "GM MK-1079 -00",
                               "GM SIK-MINI-04", "GM         "}) {
        std::vector<std::string> expected;
        for (const size_t i : order)
            if (serialsMatch(header, serials[i]))
                expected.push_back("g" + std::to_string(i));
        EXPECT_EQ(games(index.entriesForSerial(header)), expected) << header;
    }
    EXPECT_EQ(games(index.entriesForSerial("GM 00001009-00")),
              (std::vector<std::string>{"g0", "g4", "g8", "g10", "g1", "g9"}));
}

TEST(DatFile, FirstLoadedWins) {
    const auto dat = [](const char* game, const char* sha1, const char* crc) {
        return QStringLiteral("game ( name \"%1\" rom ( name r size 16 crc %3 %2 ) )\n")
            .arg(game, *sha1 ? QStringLiteral("sha1 ") + sha1 : QString(), crc)
            .toUtf8();
    };
    DatIndex index;
    QString error;
    ASSERT_TRUE(
        index.loadData(dat("one", kSha1A, "1") + dat("two", kSha1A, "1") + dat("three", "", "2"),
                       "a.dat", &error));
    ASSERT_TRUE(index.loadData(dat("four", kSha1A, "1") + dat("five", "", "2"), "b.dat", &error));
    EXPECT_EQ(text(index.match(kSha1A, 0, 0)->game), "one");
    EXPECT_EQ(text(index.match("", 2, 16)->game), "three");
    EXPECT_EQ(text(index.match("", 2, 16)->datFile), "a.dat");
}

TEST(DatFile, ErrorsNameFileAndLine) {
    struct Case {
        const char* data;
        const char* problem; // after "bad.dat "; empty: the XML reader's own words
        int line;            // 0: no line
    };
    const Case cases[] = {
        {"game (\n\tname \"Sonic\n)\n", "is not a valid DAT file: unterminated string", 2},
        {"game (\n\tname \"Sonic\" rom ( name \"x\" size 1 ) \n",
         "is not a valid DAT file: 'game' "
         "is not closed",
         1},
        {"game ( name \"x\"\n\trom ( name \"x\" size 1\n)\n",
         "is not a valid DAT file: 'game' is "
         "not closed",
         1},
        {"game ( name \"x\" )\n)\n", "is not a valid DAT file: expected a block name, found ')'",
         2},
        {"game (\n\tname )\n", "is not a valid DAT file: 'name' has no value", 2},
        {"clrmamepro ( )\n\ngame name\n", "is not a valid DAT file: expected '(' after 'game'", 3},
        {"game (\n\t\"name\" x )\n", "is not a valid DAT file: expected a key, found \"name\"", 2},
        {"game ( x ( \"(\" \n", "is not a valid DAT file: 'x' is not closed", 1},
        {"<datafile>\n<game name=\"x\">\n<rom name=\n", "", 4}, // the end of the file
        {"<datafile>\n<game name=\"x\">\n</datafile>", "", 3},
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE datafile [\n<!ENTITY a \"b\">\n]>\n<datafile/>",
         "is not a valid DAT file: internal DTD subsets are not supported", 2},
        {"<html></html>", "is not a DAT file: it has no <datafile> element", 0},
        {" \n\t", "is not a DAT file: it is empty", 0},
        {"hello world\n", "is not a DAT file: it is neither XML nor clrmamepro text", 0},
        {"\"game\" ( )", "is not a DAT file: it is neither XML nor clrmamepro text", 0},
    };
    DatIndex index;
    QString error;
    ASSERT_TRUE(index.loadData(asClrmamepro(false), "good.dat", &error));
    for (const Case& c : cases) {
        error.clear();
        EXPECT_FALSE(index.loadData(c.data, "bad.dat", &error)) << c.data;
        const std::string e = text(error);
        if (*c.problem)
            EXPECT_EQ(e.substr(0, e.rfind(" (line")), std::string("bad.dat ") + c.problem)
                << c.data;
        else
            EXPECT_EQ(e.rfind("bad.dat is not a valid DAT file: ", 0), 0u) << e;
        if (c.line)
            EXPECT_EQ(e.substr(e.rfind(" (line")), " (line " + std::to_string(c.line) + ")") << e;
        else
            EXPECT_EQ(e.find("(line"), std::string::npos) << e;
    }
    EXPECT_EQ(index.size(), int(std::size(kGames))) << "a file that fails adds nothing";
}

QByteArray withAttributes(int count) {
    QByteArray xml = "<datafile>\n<game name=\"g\">\n<rom name=\"r\" size=\"1\" crc=\"1\"";
    for (int i = 3; i < count; ++i)
        xml += " a" + QByteArray::number(i) + "='" + QByteArray::number(i) + "'";
    return xml + "/>\n</game>\n</datafile>\n";
}

// Elements depth deep: datafile, x..., game (its rom closes itself).
QByteArray nested(int depth) {
    return "<datafile>" + QByteArray("<x>").repeated(depth - 2) +
           "<game name=\"g\"><rom name=\"r\"/></game>" + QByteArray("</x>").repeated(depth - 2) +
           "</datafile>";
}

QByteArray utf16(const QByteArray& ascii) {
    QByteArray wide;
    for (const char c : ascii)
        wide.append(c).append('\0');
    return wide;
}

TEST(DatFile, HostileXmlIsRefusedBeforeTheReaderSeesIt) {
    struct Case {
        QByteArray data;
        const char* problem; // how the error starts; empty: loads
    };
    QByteArray manyQuotes;
    for (int i = 0; i < 200; ++i)
        manyQuotes += " a" + QByteArray::number(i) + "=\"1\"";
    const QByteArray manySingle = QByteArray(" a='1'").repeated(200);
    const Case cases[] = {
        {withAttributes(DatIndex::kMaxAttributes), ""},
        {withAttributes(DatIndex::kMaxAttributes + 1),
         "bad.dat is not a valid DAT file: an element has more than 64 attributes (line 3)"},
        {withAttributes(100000),
         "bad.dat is not a valid DAT file: an element has more than 64 attributes (line 3)"},
        {nested(DatIndex::kMaxDepth), ""},
        {nested(DatIndex::kMaxDepth + 1),
         "bad.dat is not a valid DAT file: elements are nested more than 64 deep (line 1)"},
        {"<datafile>\n<game name=\"g\">\n<!--" + QByteArray(2 << 20, 'x') + "-->",
         "bad.dat is not a valid DAT file: a tag, comment or text is longer than 1 MB (line 2)"},
        // In UTF-16 a comment's apostrophe would hide the element from a
        // scan of the bytes: it is read as UTF-8, and fails at the first NUL.
        {utf16("<datafile><!-- ' --><game name='g'><rom" + manyQuotes +
               "/></game><!-- ' --></datafile>"),
         "bad.dat is not a valid DAT file: "},
        // Quotes that are not attributes: in comments, CDATA, processing
        // instructions, the DOCTYPE and attribute values.
        {"<?xml version='1.0'?><?pi" + manyQuotes + "?>\n<!DOCTYPE datafile SYSTEM \"a>[b\">" +
             "<datafile><!--" + manyQuotes + "--><x><![CDATA[" + manyQuotes + "]]></x>" +
             "<game name='a > \"b\" > c'><rom name=\"r'" + manySingle +
             "\" size='1'/></game></datafile>",
         ""},
    };
    for (const Case& c : cases) {
        DatIndex index;
        QString error;
        const bool loaded = index.loadData(c.data, "bad.dat", &error);
        EXPECT_EQ(loaded, !*c.problem) << text(error);
        EXPECT_EQ(text(error).substr(0, strlen(c.problem)), c.problem);
        EXPECT_EQ(index.size(), loaded ? 1 : 0);
    }
}

TEST(DatFile, XmlThatIsNotWellFormedIsRefused) {
    struct Case {
        const char* data;
        const char* problem; // after "bad.dat is not a valid DAT file: ", before " (line 1)"
    };
    const Case cases[] = {
        {"<datafile><game name='g'></gam></datafile>", "</gam> closes <game>"},
        {"<datafile><game name='g' name='h'/></datafile>", "an attribute given twice"},
        {"<datafile><game name='g'size='1'/></datafile>",
         "attributes not separated by white space"},
        {"<datafile><game name=g/></datafile>", "an attribute value without quotes"},
        {"<datafile><game name/></datafile>", "an attribute without a value"},
        {"<datafile><game name='a<b'/></datafile>", "'<' in an attribute value"},
        {"<datafile><game name='a&bogus;'/></datafile>", "an unknown reference &bogus;"},
        {"<datafile><game name='&#0;'/></datafile>", "an unknown reference &#0;"},
        {"<datafile><game name='a & b'/></datafile>", "'&' that starts no reference"},
        {"<datafile x='1'/ >", "'/' in a tag not followed by '>'"},
        {"<datafile>a]]>b</datafile>", "']]>' in text"},
        {"<datafile>\x01</datafile>", "a control character (0x01)"},
        {"<datafile>\xEF\xBF\xBE</datafile>", "the character U+FFFE or U+FFFF"},
        {"<datafile/>x", "text outside the root element"},
        {"<datafile/><datafile/>", "a second root element"},
        {"<![CDATA[x]]><datafile/>", "CDATA outside the root element"},
        {"<datafile><!-- a -- b --></datafile>", "'--' inside a comment"},
        {"<datafile><!-- a", "a comment that is not closed"},
        {"<datafile><![CDATA[ a", "a CDATA section that is not closed"},
        {"<datafile></datafile></datafile>", "</datafile> closes no element"},
        {" <?xml version='1.0'?><datafile/>", "an XML declaration that is not at the start"},
        {"<?xml version='1.1'?><datafile/>", "version \"1.1\" in the XML declaration"},
        {"<?xml encoding='UTF-8'?><datafile/>", "an XML declaration without a version"},
        {"<?pi?><datafile><?pi? ?><?pi-?></datafile>",
         "a processing instruction's target not followed by white space"},
        {"<!DOCTYPE datafile SYSTEM 'a&b'><datafile/>", "'&' in a DOCTYPE's identifier"},
        {"<datafile/><!DOCTYPE datafile>", "a DOCTYPE that is not before the root element"},
        {"<!DOCTYPE datafile [ ]><datafile/>", "internal DTD subsets are not supported"},
        {"<datafile><game name='g'>", "the file ends too early"},
    };
    for (const Case& c : cases) {
        DatIndex index;
        QString error;
        EXPECT_FALSE(index.loadData(c.data, "bad.dat", &error)) << c.data;
        EXPECT_EQ(text(error),
                  std::string("bad.dat is not a valid DAT file: ") + c.problem + " (line 1)");
        EXPECT_TRUE(index.empty());
    }
}

// What XML makes of the texts (references, white space in values, the
// parts of a <serial> element), alike from memory and from a file, whose
// texts are read again when asked.
TEST(DatFile, XmlTextsReadAsXmlHasThem) {
    struct Case {
        const char* xml;
        uint32_t crc; // of the entry looked up, size 1
        const char* entry;
    };
    const Case cases[] = {
        {"<datafile><game name='a&#x41;&#66;&lt;&amp;&apos;&quot;&#x1F600;b'>"
         "<rom name='r' size='&#49;' crc='&#x61;'/></game></datafile>",
         0xa,
         "aAB<&'\"\xF0\x9F\x98\x80"
         "b|r|1|a||"},
        {"<datafile><game name='a\tb\nc\r\nd\re'><rom name=' x ' size='1' crc='2'/></game>"
         "</datafile>",
         2, "a b c d e| x |1|2||"},
        // An entity the external DTD may declare stands as it is in a value,
        // and for nothing in text.
        {"<!DOCTYPE datafile SYSTEM 'datafile.dtd'><datafile><game name='x&e;y'>"
         "<rom name='r' size='1' crc='3'/><serial>A&e;B</serial></game></datafile>",
         3, "x&e;y|r|1|3||AB"},
        // A serial element's text and CDATA up to where the first element in it ends.
        {"<datafile><game name='g'><rom name='r' size='1' crc='4' serial=''/>"
         "<serial>MK<!-- c -->-10<![CDATA[79]]><?p x?> <b>-00</b>x</serial></game></datafile>",
         4, "g|r|1|4||MK-1079 -00"},
        // The last serial element wins over the attribute; line ends read as "\n".
        {"<datafile><game name='g' serial='S1'><serial>A</serial><rom name='r' size='1' crc='5'/>"
         "<serial>B\r\nC</serial></game></datafile>",
         5, "g|r|1|5||B\nC"},
        {"<?xml version='1.0' encoding='ISO-8859-1' standalone='yes'?><?style x?><!-- c -->"
         "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" 'd.dtd'>"
         "<datafile><game name='g'><rom name='r' size='1' crc='6' serial='R'/>"
         "<serial>G</serial></game></datafile>",
         6, "g|r|1|6||R"},
        {"<datafile><machine name='m'><part><rom name='deep' size='1' crc='7'/></part></machine>"
         "<rom name='no game' size='1' crc='7'/></datafile>",
         7, "m|deep|1|7||"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        for (const bool fromFile : {false, true}) {
            DatIndex index;
            QString error;
            bool loaded = false;
            if (fromFile) {
                QFile file(QString::fromStdString(dir.file("texts.dat")));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write(c.xml);
                file.close();
                loaded = index.load(file.fileName(), &error);
            } else {
                loaded = index.loadData(c.xml, "texts.dat", &error);
            }
            ASSERT_TRUE(loaded) << text(error);
            EXPECT_EQ(describe(index.match("", c.crc, 1)), c.entry)
                << c.xml << (fromFile ? " (file)" : " (memory)");
        }
    }
}

// One game of count ROMs, one per line from line 3, in either format.
QByteArray manyRoms(bool xml, int count) {
    if (xml)
        return "<datafile>\n<game name=\"g\">" + QByteArray("\n<rom/>").repeated(count) +
               "\n</game>\n</datafile>\n";
    return "clrmamepro ( name x )\ngame ( name g" + QByteArray("\nrom ( )").repeated(count) +
           "\n)\n";
}

TEST(DatFile, TooManyRomsAreRefused) {
    for (const bool xml : {true, false}) {
        for (const int count : {DatIndex::kMaxRoms, DatIndex::kMaxRoms + 1}) {
            DatIndex index;
            QString error;
            const bool loaded = index.loadData(manyRoms(xml, count), "many.dat", &error);
            SCOPED_TRACE(std::string(xml ? "xml " : "clrmamepro ") + std::to_string(count));
            if (count == DatIndex::kMaxRoms) {
                EXPECT_TRUE(loaded) << text(error);
                EXPECT_EQ(index.size(), count);
            } else {
                EXPECT_FALSE(loaded);
                EXPECT_EQ(error, QString("many.dat is not a valid DAT file: it lists more than "
                                         "1000000 ROMs (line %1)")
                                     .arg(DatIndex::kMaxRoms + 3));
                EXPECT_TRUE(index.empty());
            }
        }
    }
}

TEST(DatFile, ABigFileIsRefusedUnread) {
    TempDir dir;
    const QString path = QString::fromStdString(dir.file("big.dat"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(DatIndex::kMaxFileBytes + 1)) << "sparse: no blocks are written";
    file.close();
    DatIndex index;
    QString error;
    EXPECT_FALSE(index.load(path, &error));
    EXPECT_EQ(error, path + " is too large for a DAT file (more than 256 MB)");
    EXPECT_TRUE(index.empty());
}

TEST(DatFile, CanceledLoadsAddNothing) {
    TempDir dir;
    QFile file(QString::fromStdString(dir.file("md.dat")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(asXml(false));
    file.close();

    const std::atomic<int32_t> canceled{1};
    const std::function<bool(DatIndex&, QString*)> loads[] = {
        [&](DatIndex& i, QString* e) { return i.loadData(asXml(false), "a.dat", e, &canceled); },
        [&](DatIndex& i, QString* e) {
            return i.loadData(asClrmamepro(false), "a.dat", e, &canceled);
        },
        [&](DatIndex& i, QString* e) { return i.load(file.fileName(), e, &canceled); },
    };
    for (const auto& load : loads) {
        DatIndex index;
        QString error;
        EXPECT_FALSE(load(index, &error));
        EXPECT_EQ(text(error), "canceled");
        EXPECT_TRUE(index.empty());
    }
    const std::atomic<int32_t> running{0};
    DatIndex index;
    QString error;
    EXPECT_TRUE(index.load(file.fileName(), &error, &running)) << text(error);
    EXPECT_EQ(index.size(), int(std::size(kGames)));
}

class Library : public ::testing::Test {
  protected:
    TempDir dir;
    DatLibrary library;

    QString write(const char* name, const QByteArray& bytes) {
        QFile file(QString::fromStdString(dir.file(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        return file.fileName();
    }
    static QByteArray game(const char* name, const char* crc) {
        return QStringLiteral("game ( name \"%1\" rom ( name r size 4 crc %2 ) )\n")
            .arg(name, crc)
            .toUtf8();
    }
};

TEST_F(Library, ReloadsOnlyWhenAFileChanges) {
    const QString a = write("a.dat", game("A", "aaaa"));
    const QString b = write("b.dat", game("B", "bbbb"));
    QStringList problems{"stale"};
    const auto first = library.index({a, b}, &problems);
    ASSERT_TRUE(first);
    EXPECT_TRUE(problems.isEmpty());
    EXPECT_EQ(first->size(), 2);
    EXPECT_EQ(library.index({a, b}, &problems), first) << "nothing changed";

    // The same size, a new time.
    write("a.dat", game("C", "cccc"));
    QFile touched(a);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                    QFileDevice::FileModificationTime));
    touched.close();
    const auto second = library.index({a, b}, &problems);
    ASSERT_NE(second, first);
    EXPECT_EQ(text(second->match("", 0xcccc, 4)->game), "C");
    EXPECT_FALSE(first->match("", 0xcccc, 4)) << "an index handed out stays as it was";
    EXPECT_EQ(library.index({a, b}, &problems), second);

    // Another size, whatever the time.
    write("b.dat", game("Dee", "dddd"));
    const auto third = library.index({a, b}, &problems);
    ASSERT_NE(third, second);
    EXPECT_EQ(text(third->match("", 0xdddd, 4)->game), "Dee");

    // Another list: fewer files, or the same in another order (the first wins).
    EXPECT_EQ(library.index({a}, &problems)->size(), 1);
    EXPECT_NE(library.index({b, a}, &problems), third);
}

TEST_F(Library, AFileThatFailsAddsNothingAndTheOthersLoad) {
    const QString good = write("good.dat", game("A", "aaaa"));
    const QString bad = write("bad.dat", "game ( name \"x\"\n");
    const QString missing = QString::fromStdString(dir.file("missing.dat"));
    QStringList problems;
    const auto index = library.index({bad, good, missing}, &problems);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->size(), 1);
    ASSERT_EQ(problems.size(), 2);
    EXPECT_EQ(problems[0], bad + " is not a valid DAT file: 'game' is not closed (line 1)");
    EXPECT_TRUE(problems[1].startsWith("cannot read " + missing)) << text(problems[1]);
    QStringList again;
    EXPECT_EQ(library.index({bad, good, missing}, &again), index);
    EXPECT_EQ(again, problems) << "the same problems are told again";

    write("missing.dat", game("M", "1234"));
    const auto found = library.index({bad, good, missing}, &problems);
    EXPECT_EQ(found->size(), 2);
    EXPECT_EQ(problems.size(), 1);
}

TEST_F(Library, ACanceledLoadKeepsNothing) {
    const QString a = write("a.dat", game("A", "aaaa"));
    const std::atomic<int32_t> canceled{1};
    QStringList problems;
    EXPECT_EQ(library.index({a}, &problems, &canceled), nullptr);
    EXPECT_EQ(problems, QStringList{"canceled"});
    const auto index = library.index({a}, &problems);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->size(), 1);
    EXPECT_TRUE(problems.isEmpty());
}

TEST_F(Library, AChangedFileLoadsAgainTheOthersComeFromTheCache) {
    DatLibrary cached(QString::fromStdString(dir.file("cache")));
    const QString a = write("a.dat", game("A", "aaaa"));
    const QString b = write("b.dat", game("B", "bbbb"));
    QStringList problems;
    EXPECT_EQ(cached.index({a, b}, &problems)->filesFromCache(), 0);
    write("a.dat", game("Changed", "cccc"));
    const auto index = cached.index({a, b}, &problems);
    EXPECT_EQ(index->filesFromCache(), 1);
    EXPECT_EQ(text(index->match("", 0xcccc, 4)->game), "Changed");
    EXPECT_EQ(text(index->match("", 0xbbbb, 4)->game), "B");
}

QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    return QFileInfo(path).absoluteFilePath();
}

TEST(DatFile, TextsAreReadFromTheFileWhenAsked) {
    TempDir dir;
    const QString path = writeFile(QString::fromStdString(dir.file("md.dat")), asXml(false));
    DatIndex fromMemory;
    QString error;
    ASSERT_TRUE(fromMemory.loadData(asXml(false), "md.dat", &error));
    DatIndex index;
    ASSERT_TRUE(index.load(path, &error)) << text(error);
    EXPECT_EQ(answers(index), answers(fromMemory));
    EXPECT_EQ(text(index.match(kSha1A, 0, 0)->datFile), "md.dat");

    // What the index kept no longer says where the texts are: it gives no
    // entry rather than wrong names.
    writeFile(path,
              "<datafile><game name='Other'><rom name='r' size='524288' crc='89ABCDEF' sha1='" +
                  QByteArray(kSha1A) + "' serial='MK-1079'/></game></datafile>");
    EXPECT_FALSE(index.match(kSha1A, 0, 0));
    EXPECT_TRUE(index.entriesForSerial("GM MK-1079 -00").isEmpty());
}

TEST(DatFile, AnIndexKeepsAtMost100BytesAnEntry) {
    // Long names, as No-Intro gives them: they stay in the file.
    constexpr int kEntries = 5000;
    QByteArray xml = "<datafile>\n";
    for (int i = 0; i < kEntries; ++i)
        xml += QStringLiteral(
                   "<game name=\"A Game With A Long Name Number %1 (USA, Europe) (Rev 1)\">"
                   "<rom name=\"A Game With A Long Name Number %1 (USA, Europe) (Rev 1).md\""
                   " size=\"524288\" crc=\"%2\" sha1=\"%3\" serial=\"MK-%1 -00\"/></game>\n")
                   .arg(i)
                   .arg(i, 8, 16, QLatin1Char('0'))
                   .arg(i, 40, 16, QLatin1Char('0'))
                   .toUtf8();
    xml += "</datafile>\n";
    TempDir dir;
    DatIndex index;
    QString error;
    ASSERT_TRUE(index.load(writeFile(QString::fromStdString(dir.file("md.dat")), xml), &error));
    ASSERT_EQ(index.size(), kEntries);
    EXPECT_LE(index.memoryBytes(), 100 * kEntries);
    EXPECT_EQ(text(index.entriesForSerial("GM MK-4321 -00").value(0).romName),
              "A Game With A Long Name Number 4321 (USA, Europe) (Rev 1).md");
}

// Loads of kGames through a cache in a folder of their own.
class Cache : public ::testing::Test {
  protected:
    TempDir dir;
    const QString cacheFolder = QString::fromStdString(dir.file("cache"));

    QString write(const char* name, const QByteArray& bytes) {
        return writeFile(QString::fromStdString(dir.file(name)), bytes);
    }
    // A fresh index of the file; *fromCache tells where it came from.
    std::vector<std::string> load(const QString& path, bool* fromCache,
                                  const QString& folder = QString()) {
        DatIndex index;
        index.setCacheFolder(folder.isEmpty() ? cacheFolder : folder);
        QString error;
        EXPECT_TRUE(index.load(path, &error)) << text(error);
        *fromCache = index.filesFromCache() == 1;
        return answers(index);
    }
    static std::vector<std::string> reference(bool xml) {
        DatIndex index;
        QString error;
        EXPECT_TRUE(index.loadData(xml ? asXml(false) : asClrmamepro(false), "md.dat", &error));
        return answers(index);
    }
};

TEST_F(Cache, ASecondLoadComesFromTheCacheWithTheSameAnswers) {
    for (const bool xml : {true, false}) {
        SCOPED_TRACE(xml ? "xml" : "clrmamepro");
        const QString path =
            write(xml ? "x.dat" : "c.dat", xml ? asXml(false) : asClrmamepro(false));
        bool fromCache = true;
        EXPECT_EQ(load(path, &fromCache), reference(xml));
        EXPECT_FALSE(fromCache);
        EXPECT_EQ(load(path, &fromCache), reference(xml));
        EXPECT_TRUE(fromCache);
    }
    // One file per DAT, and nothing left of writing them.
    EXPECT_EQ(QDir(cacheFolder).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(Cache, ADamagedOrStaleCacheIsIgnoredAndRebuilt) {
    const auto change = [](const QString& path, const std::function<void(QByteArray*)>& edit) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        edit(&bytes);
        ASSERT_TRUE(file.resize(0));
        file.seek(0);
        file.write(bytes);
    };
    struct Case {
        const char* what;
        std::function<void(const QString& dat, const QString& cache)> damage;
    };
    const QString other = write("other.dat", asClrmamepro(true));
    const Case cases[] = {
        {"a byte in the middle flipped",
         [&](const QString&, const QString& cache) {
             change(cache,
                    [](QByteArray* b) { (*b)[b->size() / 2] = char((*b)[b->size() / 2] ^ 4); });
         }},
        {"a byte of the magic flipped",
         [&](const QString&, const QString& cache) {
             change(cache, [](QByteArray* b) { (*b)[0] = char((*b)[0] ^ 1); });
         }},
        {"cut short",
         [&](const QString&, const QString& cache) {
             change(cache, [](QByteArray* b) { b->chop(b->size() / 3); });
         }},
        {"empty", [&](const QString&,
                      const QString& cache) { change(cache, [](QByteArray* b) { b->clear(); }); }},
        {"another DAT's",
         [&](const QString&, const QString& cache) {
             bool fromCache = false;
             load(other, &fromCache);
             QFile::remove(cache);
             ASSERT_TRUE(QFile::copy(dat::cacheFilePath(cacheFolder, other), cache));
         }},
        {"the DAT touched since",
         [&](const QString& dat, const QString&) {
             QFile file(dat);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                          QFileDevice::FileModificationTime));
         }},
        {"the DAT grown since",
         [&](const QString& dat, const QString&) {
             change(dat, [](QByteArray* b) { b->append("\n"); });
         }},
    };
    for (const bool xml : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(xml ? "xml, " : "clrmamepro, ") + c.what);
            const QString path = write("md.dat", xml ? asXml(false) : asClrmamepro(false));
            const QString cache = dat::cacheFilePath(cacheFolder, path);
            QFile::remove(cache);
            bool fromCache = true;
            load(path, &fromCache);
            ASSERT_FALSE(fromCache);
            ASSERT_TRUE(QFile::exists(cache));
            c.damage(path, cache);
            EXPECT_EQ(load(path, &fromCache), reference(xml));
            EXPECT_FALSE(fromCache);
            EXPECT_EQ(load(path, &fromCache), reference(xml));
            EXPECT_TRUE(fromCache) << "written again";
        }
    }
}

TEST_F(Cache, AFolderThatCannotBeWrittenCostsOnlyTime) {
    // A folder under a file cannot be made, whoever runs the test.
    const QString blocked = write("file", "x") + QStringLiteral("/cache");
    const QString path = write("md.dat", asXml(false));
    for (int i = 0; i < 2; ++i) {
        bool fromCache = true;
        EXPECT_EQ(load(path, &fromCache, blocked), reference(true));
        EXPECT_FALSE(fromCache);
    }
}

} // namespace
