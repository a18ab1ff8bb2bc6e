#include "core/info_report.h"

#include "cartridge/cartridge_bus.h"
#include "cartridge/cartridge_options.h"
#include "core/device_messages.h"
#include "core/file_names.h"
#include "dat/index.h"
#include "dat/serial_entries.h"
#include "device/bus_port.h"
#include "device/device_facts.h"
#include "device/device_session.h"
#include "flash/flash_writer.h"

#include <QCoreApplication>
#include <cstring>

namespace {

// The report's lines are the MD tab's to show, and have always been
// translated in its context: a translation made for the tab finds them.
QString tr(const char* text) {
    return QCoreApplication::translate("MainTab", text);
}

} // namespace

QString InfoOutcome::failureText() const {
    switch (result) {
    case InfoResult::NoDevice:
        return tr("Can not found dump device.");
    case InfoResult::Busy:
        return failureDetail;
    case InfoResult::InBootloader:
        return dumperInBootloaderText();
    case InfoResult::InitError:
        return tr("Initialize device error.");
    case InfoResult::ReadError:
        return tr("Read ROM error.");
    case InfoResult::NotIdentified:
        return tr("Can not auto detect cartridge information.");
    case InfoResult::Canceled:
        return QCoreApplication::translate("FamicomThread", "Canceled.");
    case InfoResult::Identified:
        break;
    }
    return QString();
}

int32_t identifyWithDats(const uint8_t* data, const DatIndex* dats, CartridgeInfo* info,
                         QString* datFile, std::optional<GameFacts>* game, const GameList& list) {
    return identifyWithDats(data, DatSource([dats] { return dats; }), info, datFile, game, list);
}

int32_t identifyWithDats(const uint8_t* data, const DatSource& datSource, CartridgeInfo* info,
                         QString* datFile, std::optional<GameFacts>* game, const GameList& list) {
    CartridgeInfo found;
    int32_t size = identifyCartridge(data, &found);
    const bool fromTables = size != 0 && found.source != CartridgeInfo::Header;
    // The list knows boards and saves of cartridges the tables name too.
    const std::optional<GameFacts> row = list.identify(data);
    if (game)
        *game = row;
    if (!fromTables && row) {
        found.title = row->title;
        found.year = row->year;
        found.publisher = row->publisher;
        found.altTitle = row->altTitle;
        // A 32X row selects the ROM size option of its size class, as the
        // 32X table's rows do.
        size = int32_t(row->console32x ? romSizeClass32x(row->size) : row->size);
        found.size = size;
        found.source = CartridgeInfo::BuiltInList;
        *info = found;
        return size;
    }
    const DatIndex* dats = fromTables || !datSource ? nullptr : datSource();
    if (!fromTables && dats) {
        // The header's serial in a DAT names the game; its year, maker and
        // domestic title still come from the header, as for a 32X row.
        const QVector<DatEntry> entries =
            entriesNamingCartridge(data, dats->entriesForSerial(headerString(data, kSerial)));
        if (!entries.isEmpty()) {
            qint64 datSize = entries.first().size;
            for (const DatEntry& entry : entries)
                if (entry.size != datSize)
                    datSize = -1;
            const int32_t headerSize = headerRomSize(data);
            if (datSize > 0 && datSize <= 0x7FFFFFFF)
                size = int32_t(datSize);
            else if (headerSize > 0)
                size = headerSize;
            else if (entries.first().size > 0 && entries.first().size <= 0x7FFFFFFF)
                size = int32_t(entries.first().size);
            else
                size = 0;
            if (size > 0) {
                found.title = entries.first().game;
                fillFromHeader(data, &found);
                found.size = size;
                found.source = CartridgeInfo::Dat;
                if (datFile)
                    *datFile = entries.first().datFile;
            }
        }
    }
    if (size != 0)
        *info = found;
    return size;
}

namespace {

QString sourceText(const GameFacts&) {
    return tr("built-in list");
}

QString bytesText(uint32_t bytes) {
    return bytes >= 1024 && bytes % 1024 == 0 ? tr("%1 KB").arg(bytes / 1024)
                                              : tr("%1 bytes").arg(bytes);
}

// The header's name of the game: its overseas title, else its domestic one,
// without the spaces that pad them.
QString headerName(const uint8_t* data) {
    const QString overseas = headerString(data, kOverseasTitle).simplified();
    return overseas.isEmpty() ? headerString(data, kDomesticTitle).simplified() : overseas;
}

// The region field (0x1F0..0x1F2): the letters J, U and E, or one hex
// digit of region bits (1 Japan, 2 Asia, 4 the Americas, 8 Europe).
QString regionText(const uint8_t* data) {
    const std::string raw = headerText(data, HeaderField{0x1F0, 3});
    QString field = QString::fromLatin1(raw.data(), int(raw.size())).trimmed();
    if (field.isEmpty())
        return tr("none given");
    QStringList names;
    bool letters = true;
    for (const QChar c : field)
        letters = letters && (c == QLatin1Char('J') || c == QLatin1Char('U') ||
                              c == QLatin1Char('E') || c == QLatin1Char(' '));
    if (letters) {
        if (field.contains(QLatin1Char('J')))
            names << tr("Japan");
        if (field.contains(QLatin1Char('U')))
            names << tr("the Americas");
        if (field.contains(QLatin1Char('E')))
            names << tr("Europe");
    } else if (field.size() == 1 && field[0].isLetterOrNumber()) {
        bool ok = false;
        const int bits = field.toInt(&ok, 16);
        if (ok) {
            if (bits & 1)
                names << tr("Japan");
            if (bits & 2)
                names << tr("Asia");
            if (bits & 4)
                names << tr("the Americas");
            if (bits & 8)
                names << tr("Europe");
        }
    }
    for (QChar& c : field)
        if (c.unicode() < 0x20 || c.unicode() >= 0x7F)
            c = QLatin1Char('?');
    return names.isEmpty()
               ? field
               : field + QStringLiteral(" (") + names.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString laneText(SaveRamLayout lanes) {
    return lanes == SaveRamLayout::OddBytes    ? tr("odd bytes")
           : lanes == SaveRamLayout::EvenBytes ? tr("even bytes")
                                               : tr("both bytes of each word");
}

} // namespace

void settleSave(const uint8_t* data, InfoOutcome* outcome) {
    const SaveRamField& header = outcome->saveRam;
    const std::optional<GameFacts>& game = outcome->game;
    SaveFacts save;
    if (game && game->ownRow) {
        save = game->save;
    } else if (header.status == SaveRamField::Present) {
        save.kind = SaveKind::Sram;
        save.bytes = header.end + 1 - kSaveRamWindow;
    } else if (game && game->save.kind != SaveKind::None && game->save.kind != SaveKind::Unknown) {
        save = game->save;
    } else if (header.status == SaveRamField::Damaged && data[kSaveRamOffset + 2] == 0xE8) {
        // "RA" 0xE8 0x40: a serial EEPROM, whose wiring the header does not say.
        save.kind = SaveKind::Eeprom;
    } else if (game || header.status == SaveRamField::None) {
        save.kind = SaveKind::None;
    }
    outcome->save = save;
    switch (save.kind) {
    case SaveKind::Sram:
    case SaveKind::Fram: {
        outcome->ramTypePreset = kRamTypes[0].value;
        // The header's own window when it gives one, as it always has.
        const int32_t option = header.status == SaveRamField::Present
                                   ? saveRamSizePreset(header)
                                   : smallestOptionCovering(kRamSizes, save.bytes);
        outcome->ramSizePreset = option > 0 ? option : 0;
        break;
    }
    case SaveKind::Eeprom:
        outcome->ramTypePreset = kRamTypes[1].value;
        outcome->ramSizePreset = 0;
        break;
    case SaveKind::None:
        outcome->ramSizePreset = 0;
        outcome->noSaveRam = true;
        break;
    case SaveKind::Unknown:
        outcome->ramSizePreset = 0;
        break;
    }
}

QStringList identificationLines(const uint8_t* data, const InfoOutcome& outcome) {
    const CartridgeInfo& info = outcome.cartridge;
    const std::optional<GameFacts>& game = outcome.game;
    QStringList lines;

    switch (info.source) {
    case CartridgeInfo::GameTable:
    case CartridgeInfo::Game32xTable:
        lines << tr("Game: %1 (built-in table)").arg(info.title);
        break;
    case CartridgeInfo::BuiltInList:
        lines << tr("Game: %1 (%2)").arg(info.title, sourceText(*game));
        break;
    case CartridgeInfo::Dat:
        lines << tr("Game: %1 (DAT: %2)").arg(info.title, outcome.datFile);
        break;
    case CartridgeInfo::Header:
    case CartridgeInfo::None: {
        const QString name = headerName(data);
        lines << (name.isEmpty() ? tr("Game: no name (the header gives none)")
                                 : tr("Game: %1 (header)").arg(name));
        break;
    }
    }

    const QString serial = headerString(data, kSerial).trimmed();
    lines << tr("Serial: ") + (serial.isEmpty() ? tr("none given") : serial);
    lines << tr("Region: ") + regionText(data);

    const QString mmcType = QString::fromLatin1(boardOfType(outcome.mapperTypePreset).label);
    if (game)
        lines << tr("Board: %1 (%2), MMC TYPE %3")
                     .arg(game->board.isEmpty() ? tr("plain ROM") : game->board, sourceText(*game),
                          mmcType);
    else
        lines << tr("Board: not listed, MMC TYPE %1").arg(mmcType);

    const SaveFacts& save = outcome.save;
    const bool fromList = game && (game->ownRow || outcome.saveRam.status != SaveRamField::Present);
    const QString source = fromList ? sourceText(*game) : tr("header");
    switch (save.kind) {
    case SaveKind::Unknown:
        lines << tr("Save: unknown (the header's save RAM field is damaged)");
        break;
    case SaveKind::None:
        lines << (fromList ? tr("Save: none (%1)").arg(source)
                           : tr("Save: none declared (header)"));
        break;
    case SaveKind::Sram:
        if (!fromList)
            lines << tr("Save: SRAM, %1 from 0x200000, %2 (header)")
                         .arg(bytesText(save.bytes), laneText(outcome.saveRam.layout));
        else
            lines << tr("Save: SRAM, %1 from 0x200000 (%2)").arg(bytesText(save.bytes), source);
        break;
    case SaveKind::Fram:
        lines << tr("Save: FRAM, %1 from 0x200000 (%2)").arg(bytesText(save.bytes), source);
        break;
    case SaveKind::Eeprom:
        if (save.eepromFamily.isEmpty())
            lines << tr("Save: serial EEPROM, wiring not known (%1)").arg(source);
        else
            lines << tr("Save: serial EEPROM, %1 wiring, %2%3, %4 (%5)")
                         .arg(save.eepromFamily, save.eepromChip,
                              save.eepromAltChip.isEmpty() ? QString()
                                                           : tr(" (or %1)").arg(save.eepromAltChip),
                              bytesText(save.bytes), source);
        break;
    }
    return lines;
}

InfoOutcome runInfoReport(InfoPrinter& out, DeviceSession& session, const DatIndex* dats,
                          const QString& notIdentifiedNote, bool probeFlash) {
    return runInfoReport(out, session, DatSource([dats] { return dats; }), notIdentifiedNote,
                         probeFlash);
}

namespace {

// The "Flash:" line of a cartridge that answers as a flash chip. The
// engine's identification leaves every chip reading its array again.
void sayFlash(InfoPrinter& out, DeviceLink& link) {
    if (out.stopAsked())
        return;
    LinkBusPort bus(link);
    flash::BusCounts counts;
    flash::FlashIdentity identity;
    if (flash::identifyFlash(bus, counts, true, &identity) && identity.found)
        out.line(tr("Flash: ") + QString::fromStdString(flash::flashSummary(identity)));
}

} // namespace

InfoOutcome runInfoReport(InfoPrinter& out, DeviceSession& session, const DatSource& dats,
                          const QString& notIdentifiedNote, bool probeFlash) {
    InfoOutcome outcome;
    // Uncached reads land in this buffer: keep it sector-aligned.
    alignas(4096) char buffer[8192];
    memset(buffer, 0, sizeof buffer);
    // Each failure is one line, its outcome's text.
    const auto failWith = [&](InfoResult result) {
        outcome.result = result;
        out.line(outcome.failureText());
        return outcome;
    };

    if (!session.ready()) {
        const DeviceSession::Open opened = session.open("c:");
        if (opened == DeviceSession::Open::NoDevice)
            return failWith(InfoResult::NoDevice);
        if (opened != DeviceSession::Open::Ready) {
            outcome.failureDetail =
                dumperLockText(opened == DeviceSession::Open::Busy, session.holder());
            return failWith(InfoResult::Busy);
        }
    }
    DeviceLink& link = session.link();
    outcome.folder = QString::fromStdString(link.folder());
    out.line(tr("--Device information--"));
    getDriveLabel(link, buffer);
    out.line(tr("Driver label: ") + QString::fromUtf8(buffer));
    getDeviceIdentity(link, buffer);
    outcome.identity = QString::fromUtf8(buffer);
    out.line(tr("Device firmware: ") + outcome.identity);
    // A dumper left in its bootloader (an update that did not finish) has
    // no cartridge to offer; reading one would only say "Read ROM error.".
    if (inBootloader(link))
        return failWith(InfoResult::InBootloader);
    out.line(QStringLiteral("\r\n"));

    // A slow dumper's steps take a while: Cancel is honoured between them.
    if (out.stopAsked())
        return failWith(InfoResult::Canceled);
    if (session.init() == 0)
        return failWith(InfoResult::InitError);
    if (out.stopAsked())
        return failWith(InfoResult::Canceled);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(buffer);
    if (link.hooks.busRead(link, 0, reinterpret_cast<uint8_t*>(buffer), sizeof buffer) !=
        int32_t(sizeof buffer))
        return failWith(InfoResult::ReadError);

    // A name for its files, from the header's titles; a table or a DAT
    // names it better when it knows it.
    outcome.proposedName =
        proposedBaseName({headerString(data, kOverseasTitle), headerString(data, kDomesticTitle)});
    CartridgeInfo& info = outcome.cartridge;
    if (identifyWithDats(data, dats, &info, &outcome.datFile, &outcome.game) == 0) {
        failWith(InfoResult::NotIdentified);
        out.line(tr("Make sure:"));
        out.line(tr(" 1.Insert a MD/GENS cartridge."));
        out.line(tr(" 2.Turn off anti-virus software."));
        out.line(tr(" 3.Cartrodge damaged or dirty."));
        out.line(tr(" 4.Unknow cartridge(Try to set by yourself)."));
        out.line(tr(" 5.Click <info> again to retry."));
        if (!notIdentifiedNote.isEmpty())
            out.line(notIdentifiedNote);
        // Nothing knows it: a blank or a new flash cartridge, perhaps.
        if (probeFlash)
            sayFlash(out, link);
        out.separator();
        return outcome;
    }
    outcome.result = InfoResult::Identified;
    outcome.saveRam = parseSaveRamField(data);
    out.line(tr("--MD/GENS Cartridge information--"));
    out.line(tr("Title: ") + info.title);
    out.line(tr("Year: ") + info.year);
    out.line(tr("Publisher: ") + info.publisher);
    out.line(tr("Alt Title: ") + info.altTitle);
    out.line(tr("Size: ") + QString::number(info.size / 1024) + tr("KB"));
    out.line(QString::fromStdString(saveRamLine(outcome.saveRam)));
    if (!outcome.datFile.isEmpty())
        out.line(tr("Identified from DAT: ") + outcome.datFile);

    // The header's size must be an option to be taken; a row of a table or
    // a DAT names a cartridge whose size class is the next option up.
    const bool sizeClass =
        info.source == CartridgeInfo::Game32xTable || info.source == CartridgeInfo::Dat;
    const int romSize = sizeClass ? int(romSizeClass32x(uint32_t(info.size))) : info.size;
    if (optionIndex(kRomSizes, romSize) >= 0)
        outcome.romSizePreset = romSize;
    // An automatic dump reads what is known exactly: the list's image, or a
    // cartridge smaller than the smallest option, which any option would
    // read over and over.
    if (outcome.romSizePreset > 0)
        outcome.romSizeToDump = uint32_t(outcome.romSizePreset);
    else if (info.source == CartridgeInfo::BuiltInList && info.size > 0)
        outcome.romSizeToDump = uint32_t(info.size);
    else if (info.source == CartridgeInfo::Header && info.size > 0 &&
             info.size < kRomSizes[0].value)
        outcome.romSizeToDump = uint32_t(info.size);
    // A 40 Mbit cartridge is taken for an SSF2 board, as is one the list
    // knows on that board; the Info command never picks HOMEBREW, only the
    // user does.
    const bool ssf2Board = outcome.game && outcome.game->board == QLatin1String("rom_ssf2");
    const int mapperType = romSize == kSsf2RomSize || ssf2Board ? kSsf2MapperType : 0;
    settleSave(data, &outcome);
    outcome.mapperTypePreset = mapperType;
    for (const QString& line : identificationLines(data, outcome))
        out.line(line);
    // Known only by its header, on the plain board: homebrew on a flash
    // cartridge, perhaps. A game a table, the list or a DAT knows is a
    // pressed cartridge, and a banked board may take writes for its own.
    if (probeFlash && info.source == CartridgeInfo::Header && mapperType == 0)
        sayFlash(out, link);
    out.separator();

    if (info.source != CartridgeInfo::Header) {
        const QString named = proposedBaseName({info.title});
        if (!named.isEmpty())
            outcome.proposedName = named;
    }
    return outcome;
}
