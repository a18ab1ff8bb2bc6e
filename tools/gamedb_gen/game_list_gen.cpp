// The built-in game list (core/game_list_data.h) from MAME's software lists
// and our own table:
//
//   roduvo-gamedb-gen --list NAME OUT.inc --own OWN.tsv LIST.xml [--32x LIST.xml]...
//
// OUT.inc defines `extern const GameListData NAME`. The lists are trusted
// build input: a list that does not read as one stops the build with the
// file and line.
#include "game_list_gen.h"

#include "core/game_list_data.h"
#include "dat/serial.h"

#include <QFile>
#include <QHash>
#include <QStringList>
#include <QTextStream>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct EepromSlot {
    const char* slot;
    const char* family;
    const char* chip;
    const char* altChip;
    uint32_t bytes;
};

// MAME's slot types of serial EEPROM boards, with the wiring and chip the
// cartridge facts give for them; a row of our own table says it per game.
const EepromSlot kEepromSlots[] = {
    {"rom_eeprom", "sega", "x24c01", "", 128},
    {"rom_eeprom_mode1", "sega", "x24c01", "", 128},
    {"rom_nhlpa", "ea", "x24c01", "", 128},
    {"rom_nbajam_alt", "acclaim1", "24c02", "", 256},
    {"rom_nbajamte", "acclaim2", "24c02", "", 256},
    {"rom_nflqb96", "acclaim2", "24c16", "", 2048},
    {"rom_cslam", "acclaim2", "24c65", "", 8192},
    {"rom_codemast", "codemasters", "24c16", "24c08", 2048},
    {"rom_mm96", "codemasters", "24c16", "", 2048},
    {"rom_blara", "codemasters", "24c65", "", 8192},
    // An SPI EEPROM: no wiring of the five, no chip of theirs.
    {"rom_stm95", "", "", "", 0},
};

struct Row {
    std::string name; // MAME's short name
    std::string title, year, publisher, altTitle, serial, board;
    std::string family, chip, altChip, source;
    uint32_t size = 0, crc = 0, saveBytes = 0;
    uint8_t sha1[20] = {};
    uint8_t flags = 0;
    SaveKind save = SaveKind::None;
};

struct OwnKey {
    std::string serial;
    bool hasChecksum = false, hasFirstLong = false;
    uint16_t checksum = 0;
    uint32_t firstLong = 0;
    uint32_t row = 0;
};

bool fail(const QString& where, const QString& what) {
    fprintf(stderr, "roduvo-gamedb-gen: %s: %s\n", qPrintable(where), qPrintable(what));
    return false;
}

bool hexBytes(const QString& hex, uint8_t* out, int count) {
    if (hex.size() != 2 * count)
        return false;
    for (int i = 0; i < count; ++i) {
        bool ok = false;
        out[i] = uint8_t(hex.mid(2 * i, 2).toUInt(&ok, 16));
        if (!ok)
            return false;
    }
    return true;
}

uint32_t number(const QString& text, bool* ok) {
    const QString t = text.trimmed();
    return t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? t.mid(2).toUInt(ok, 16)
                                                                  : t.toUInt(ok, 10);
}

bool isZeroOffset(const QString& offset) {
    bool ok = false;
    return offset.isEmpty() || (offset.trimmed().toUInt(&ok, 16) == 0 && ok) ||
           (number(offset, &ok) == 0 && ok);
}

// One <software>: the reader is at its start element.
bool readSoftware(QXmlStreamReader& xml, bool is32x, Row* row, const QString& file) {
    row->name = xml.attributes().value(QLatin1String("name")).toString().toStdString();
    if (is32x)
        row->flags |= kConsole32x;
    struct Rom {
        QString name, crc, sha1, offset;
        uint32_t size = 0;
        bool plain = true;
    };
    std::vector<Rom> roms;
    uint32_t romArea = 0;
    bool inRomArea = false;
    QString slot;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement()) {
            if (xml.name() == QLatin1String("software"))
                break;
            if (xml.name() == QLatin1String("dataarea"))
                inRomArea = false;
            continue;
        }
        if (!xml.isStartElement())
            continue;
        const QStringRef element = xml.name();
        const QXmlStreamAttributes a = xml.attributes();
        if (element == QLatin1String("description")) {
            row->title = xml.readElementText().toStdString();
        } else if (element == QLatin1String("year")) {
            row->year = xml.readElementText().toStdString();
        } else if (element == QLatin1String("publisher")) {
            row->publisher = xml.readElementText().toStdString();
        } else if (element == QLatin1String("info")) {
            const QString name = a.value(QLatin1String("name")).toString();
            const std::string value = a.value(QLatin1String("value")).toString().toStdString();
            if (name == QLatin1String("serial"))
                row->serial = value;
            else if (name == QLatin1String("alt_title"))
                row->altTitle = value;
            xml.skipCurrentElement();
        } else if (element == QLatin1String("part")) {
            // Its children follow in this loop.
        } else if (element == QLatin1String("feature")) {
            if (a.value(QLatin1String("name")) == QLatin1String("slot"))
                slot = a.value(QLatin1String("value")).toString();
            xml.skipCurrentElement();
        } else if (element == QLatin1String("dataarea")) {
            const QString name = a.value(QLatin1String("name")).toString();
            bool ok = false;
            const uint32_t size = number(a.value(QLatin1String("size")).toString(), &ok);
            if (name == QLatin1String("rom")) {
                inRomArea = true;
                romArea = size;
            } else {
                if (name == QLatin1String("sram")) {
                    row->save = SaveKind::Sram;
                    row->saveBytes = size;
                } else if (name == QLatin1String("fram")) {
                    row->save = SaveKind::Fram;
                    row->saveBytes = size;
                }
                xml.skipCurrentElement();
            }
        } else if (element == QLatin1String("rom") && inRomArea) {
            Rom rom;
            rom.name = a.value(QLatin1String("name")).toString();
            rom.crc = a.value(QLatin1String("crc")).toString();
            rom.sha1 = a.value(QLatin1String("sha1")).toString();
            rom.offset = a.value(QLatin1String("offset")).toString();
            bool ok = false;
            rom.size = number(a.value(QLatin1String("size")).toString(), &ok);
            const QString status = a.value(QLatin1String("status")).toString();
            rom.plain = !rom.name.isEmpty() && a.value(QLatin1String("loadflag")).isEmpty() &&
                        status != QLatin1String("baddump") && status != QLatin1String("nodump") &&
                        isZeroOffset(rom.offset);
            roms.push_back(rom);
            xml.skipCurrentElement();
        } else {
            xml.skipCurrentElement();
        }
    }
    if (xml.hasError())
        return fail(QStringLiteral("%1:%2").arg(file).arg(xml.lineNumber()), xml.errorString());
    row->board = slot.toStdString();
    row->size = romArea;
    if (roms.size() == 1 && roms[0].plain) {
        bool ok = false;
        row->crc = roms[0].crc.toUInt(&ok, 16);
        if (ok && hexBytes(roms[0].sha1, row->sha1, 20)) {
            row->flags |= kImageHash;
            row->size = roms[0].size;
        }
    }
    for (const EepromSlot& e : kEepromSlots) {
        if (slot != QLatin1String(e.slot))
            continue;
        row->save = SaveKind::Eeprom;
        row->family = e.family;
        row->chip = e.chip;
        row->altChip = e.altChip;
        row->saveBytes = e.bytes;
    }
    if (row->title.empty())
        row->title = row->name;
    return true;
}

bool readList(const QString& file, bool is32x, std::vector<Row>* rows) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return fail(file, in.errorString());
    QXmlStreamReader xml(&in);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("softwarelist"))
        return fail(file, QStringLiteral("not a MAME software list"));
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("software")) {
            xml.skipCurrentElement();
            continue;
        }
        Row row;
        if (!readSoftware(xml, is32x, &row, file))
            return false;
        rows->push_back(row);
    }
    if (xml.hasError())
        return fail(QStringLiteral("%1:%2").arg(file).arg(xml.lineNumber()), xml.errorString());
    return true;
}

bool readOwn(const QString& file, std::vector<Row>* rows, std::vector<OwnKey>* keys) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text))
        return fail(file, in.errorString());
    std::map<std::string, size_t> byName;
    for (size_t i = 0; i < rows->size(); ++i)
        byName.emplace((*rows)[i].name, i);
    const std::vector<Row> listed = *rows;
    int line = 0;
    while (!in.atEnd()) {
        ++line;
        const QString text = QString::fromUtf8(in.readLine()).remove(QLatin1Char('\n'));
        if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
            continue;
        const QString where = QStringLiteral("%1:%2").arg(file).arg(line);
        const QStringList f = text.split(QLatin1Char('\t'));
        if (f.size() != 8)
            return fail(where, QStringLiteral("%1 columns, not 8").arg(f.size()));
        const auto software = byName.find(f[3].toStdString());
        if (software == byName.end())
            return fail(where, QStringLiteral("no software %1 in the lists").arg(f[3]));
        Row row = listed[software->second];
        row.flags |= kOwnRow;
        if (f[4] != QLatin1String("-"))
            row.title = f[4].toStdString();
        row.board = f[5].toStdString();
        row.serial = f[0].toStdString();
        row.source = f[7].toStdString();
        const QStringList save = f[6].split(QLatin1Char(' '));
        if (save.size() != 4 || save[0] != QLatin1String("eeprom"))
            return fail(where, QStringLiteral("a save is \"eeprom FAMILY CHIP BYTES\""));
        static const QStringList families = {"sega", "ea", "acclaim1", "acclaim2", "codemasters"};
        static const QStringList chips = {"x24c01", "24c01", "24c02", "24c04",
                                          "24c08",  "24c16", "24c64", "24c65"};
        const QStringList chip = save[2].split(QLatin1Char('/'));
        bool ok = families.contains(save[1]) && chip.size() <= 2;
        for (const QString& c : chip)
            ok = ok && chips.contains(c);
        bool sized = false;
        const uint32_t bytes = save[3].toUInt(&sized);
        if (!ok || !sized || bytes == 0)
            return fail(where, QStringLiteral("unknown family, chip or size in \"%1\"").arg(f[6]));
        row.save = SaveKind::Eeprom;
        row.family = save[1].toStdString();
        row.chip = chip[0].toStdString();
        row.altChip = chip.size() > 1 ? chip[1].toStdString() : std::string();
        row.saveBytes = bytes;
        const uint32_t at = uint32_t(rows->size());
        rows->push_back(row);
        for (const QString& checksum : f[1].split(QLatin1Char(','))) {
            OwnKey key;
            key.serial = row.serial;
            key.row = at;
            if (checksum != QLatin1String("-")) {
                key.hasChecksum = true;
                key.checksum = uint16_t(checksum.toUInt(&ok, 16));
                if (!ok || checksum.size() != 4)
                    return fail(where, QStringLiteral("bad checksum %1").arg(checksum));
            }
            if (f[2] != QLatin1String("-")) {
                key.hasFirstLong = true;
                key.firstLong = f[2].toUInt(&ok, 16);
                if (!ok || f[2].size() != 8)
                    return fail(where, QStringLiteral("bad first long word %1").arg(f[2]));
            }
            keys->push_back(key);
        }
    }
    return true;
}

// The block of texts: each once, the empty one at 0.
class Texts {
  public:
    Texts() { add(std::string()); }
    uint32_t add(const std::string& s) {
        const auto found = offsets_.find(s);
        if (found != offsets_.end())
            return found->second;
        const uint32_t at = uint32_t(bytes_.size());
        offsets_.emplace(s, at);
        bytes_ += s;
        bytes_ += '\0';
        return at;
    }
    // As C++ string literals of a few hundred bytes each.
    std::string literal() const {
        std::string out = "    \"";
        int column = 0;
        for (const unsigned char c : bytes_) {
            if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
                out += char(c);
                ++column;
            } else {
                char escape[8];
                snprintf(escape, sizeof escape, "\\%03o", c);
                out += escape;
                column += 4;
            }
            if (column >= 96) {
                out += "\"\n    \"";
                column = 0;
            }
        }
        return out + "\"";
    }

  private:
    std::string bytes_;
    std::map<std::string, uint32_t> offsets_;
};

} // namespace

int generateGameList(const QStringList& args) {
    // --list NAME OUT --own OWN LIST... [--32x LIST]...
    if (args.size() < 6 || args[0] != QLatin1String("--list") ||
        args[3] != QLatin1String("--own")) {
        fprintf(stderr, "usage: roduvo-gamedb-gen --list NAME OUT.inc --own OWN.tsv LIST.xml "
                        "[--32x LIST.xml]...\n");
        return 2;
    }
    const QString name = args[1];
    const QString out = args[2];
    std::vector<Row> rows;
    for (int i = 5; i < args.size(); ++i) {
        const bool is32x = args[i] == QLatin1String("--32x");
        if (is32x && ++i == args.size())
            return 2;
        if (!readList(args[i], is32x, &rows))
            return 1;
    }
    std::vector<OwnKey> own;
    if (!readOwn(args[4], &rows, &own))
        return 1;

    Texts texts;
    std::vector<GameListSerial> serials;
    std::vector<uint32_t> byCrc;
    QString body;
    QTextStream o(&body);
    o << "static const GameListRow " << name << "Rows[] = {\n";
    for (uint32_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        o << "    {" << texts.add(row.title) << ", " << texts.add(row.year) << ", "
          << texts.add(row.publisher) << ", " << texts.add(row.altTitle) << ", "
          << texts.add(row.serial) << ", " << texts.add(row.board) << ", " << texts.add(row.family)
          << ", " << texts.add(row.chip) << ", " << texts.add(row.altChip) << ", "
          << texts.add(row.source) << ", " << row.size << "u, " << row.crc << "u, " << row.saveBytes
          << "u, {";
        for (int i = 0; i < 20; ++i)
            o << (i ? "," : "") << unsigned(row.sha1[i]);
        o << "}, " << unsigned(row.flags) << ", SaveKind(" << int(row.save) << "), {0, 0}},\n";
        // Our rows are found by their keys, the lists' by their serials and images.
        if (row.flags & kOwnRow)
            continue;
        for (const quint32 hash : dat::serialKeyHashes(QString::fromStdString(row.serial)))
            serials.push_back({hash, r});
        if (row.flags & kImageHash)
            byCrc.push_back(r);
    }
    o << "};\n";
    std::sort(serials.begin(), serials.end(), [](const GameListSerial& a, const GameListSerial& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.row < b.row;
    });
    std::sort(byCrc.begin(), byCrc.end(), [&rows](uint32_t a, uint32_t b) {
        return rows[a].crc != rows[b].crc ? rows[a].crc < rows[b].crc : a < b;
    });
    o << "static const GameListSerial " << name << "Serials[] = {\n";
    for (const GameListSerial& s : serials)
        o << "    {" << s.hash << "u, " << s.row << "u},\n";
    o << "};\nstatic const uint32_t " << name << "ByCrc[] = {\n";
    for (const uint32_t r : byCrc)
        o << "    " << r << "u,\n";
    o << "};\nstatic const GameListOwnKey " << name << "Own[] = {\n";
    for (const OwnKey& k : own)
        o << "    {" << texts.add(k.serial) << "u, " << k.firstLong << "u, " << k.row << "u, "
          << k.checksum << "u, "
          << unsigned((k.hasChecksum ? GameListOwnKey::kChecksum : 0) |
                      (k.hasFirstLong ? GameListOwnKey::kFirstLong : 0))
          << ", 0},\n";
    o << "};\n";
    o.flush();

    QFile file(out);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(out, file.errorString()), 1;
    QTextStream w(&file);
    w << "// Generated by roduvo-gamedb-gen from MAME's software lists and our own table. Do not "
         "edit.\n"
      << "static const char " << name << "Text[] =\n"
      << QString::fromStdString(texts.literal()) << ";\n"
      << body << "extern const GameListData " << name << ";\n"
      << "const GameListData " << name << " = {" << name << "Text, " << name << "Rows, "
      << rows.size() << "u, " << name << "Serials, " << serials.size() << "u, " << name << "ByCrc, "
      << byCrc.size() << "u, " << name << "Own, " << own.size() << "u};\n";
    w.flush();
    return file.error() == QFile::NoError ? 0 : 1;
}
