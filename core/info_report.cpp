#include "core/info_report.h"

#include "cartridge/cartridge_options.h"
#include "dat/index.h"
#include "core/device_messages.h"
#include "core/file_names.h"
#include "dat/serial_entries.h"
#include "device/device_facts.h"
#include "device/device_session.h"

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
                         QString* datFile) {
    return identifyWithDats(data, DatSource([dats] { return dats; }), info, datFile);
}

int32_t identifyWithDats(const uint8_t* data, const DatSource& datSource, CartridgeInfo* info,
                         QString* datFile) {
    CartridgeInfo found;
    int32_t size = identifyCartridge(data, &found);
    const bool fromTables = size != 0 && found.source != CartridgeInfo::Header;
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

InfoOutcome runInfoReport(InfoPrinter& out, DeviceSession& session, const DatIndex* dats,
                          const QString& notIdentifiedNote) {
    return runInfoReport(out, session, DatSource([dats] { return dats; }), notIdentifiedNote);
}

InfoOutcome runInfoReport(InfoPrinter& out, DeviceSession& session, const DatSource& dats,
                          const QString& notIdentifiedNote) {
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
    if (identifyWithDats(data, dats, &info, &outcome.datFile) == 0) {
        failWith(InfoResult::NotIdentified);
        out.line(tr("Make sure:"));
        out.line(tr(" 1.Insert a MD/GENS cartridge."));
        out.line(tr(" 2.Turn off anti-virus software."));
        out.line(tr(" 3.Cartrodge damaged or dirty."));
        out.line(tr(" 4.Unknow cartridge(Try to set by yourself)."));
        out.line(tr(" 5.Click <info> again to retry."));
        if (!notIdentifiedNote.isEmpty())
            out.line(notIdentifiedNote);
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
    outcome.ramSizePreset = saveRamSizePreset(outcome.saveRam);
    out.separator();
    // A 40 Mbit cartridge is taken for an SSF2 board; the Info command never
    // picks HOMEBREW, only the user does.
    outcome.mapperTypePreset = romSize == kSsf2RomSize ? kSsf2MapperType : 0;

    if (info.source != CartridgeInfo::Header) {
        const QString named = proposedBaseName({info.title});
        if (!named.isEmpty())
            outcome.proposedName = named;
    }
    return outcome;
}
