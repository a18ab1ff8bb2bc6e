#include "core/job_json.h"

#include "cartridge/boards.h"
#include "core/dump_check.h"

#include <QJsonArray>
#include <QJsonValue>

const char* const kJobJsonKeys[] = {"command",   "ok",      "status", "error", "dumper",
                                    "cartridge", "verdict", "files",  "kept",  nullptr};

namespace {

QJsonValue text(const QString& value) {
    return value.isEmpty() ? QJsonValue() : QJsonValue(value);
}

QString hex8(uint32_t value) {
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

QJsonArray filesOf(const QList<JobFile>& files) {
    QJsonArray array;
    for (const JobFile& file : files) {
        QJsonObject o;
        o[QStringLiteral("role")] = file.role;
        o[QStringLiteral("path")] = file.path;
        o[QStringLiteral("bytes")] = double(file.bytes);
        o[QStringLiteral("crc32")] = hex8(file.crc32);
        o[QStringLiteral("sha1")] = QString::fromLatin1(file.sha1Hex);
        o[QStringLiteral("layout")] = text(file.layout);
        array.append(o);
    }
    return array;
}

const char* sourceName(CartridgeInfo::Source source) {
    switch (source) {
    case CartridgeInfo::GameTable:
        return "game_table";
    case CartridgeInfo::Game32xTable:
        return "game_32x_table";
    case CartridgeInfo::BuiltInList:
        return "built_in_list";
    case CartridgeInfo::Dat:
        return "dat";
    case CartridgeInfo::Header:
        return "header";
    case CartridgeInfo::None:
        break;
    }
    return "none";
}

const char* saveKindName(SaveKind kind) {
    switch (kind) {
    case SaveKind::None:
        return "none";
    case SaveKind::Sram:
        return "sram";
    case SaveKind::Eeprom:
        return "eeprom";
    case SaveKind::Fram:
        return "fram";
    case SaveKind::Unknown:
        break;
    }
    return "unknown";
}

QJsonValue cartridgeOf(const InfoOutcome& info) {
    if (info.result != InfoResult::Identified && info.result != InfoResult::NotIdentified)
        return QJsonValue();
    const CartridgeInfo& c = info.cartridge;
    QJsonObject o;
    o[QStringLiteral("title")] = text(c.title.trimmed());
    o[QStringLiteral("alt_title")] = text(c.altTitle.trimmed());
    o[QStringLiteral("year")] = text(c.year.trimmed());
    o[QStringLiteral("publisher")] = text(c.publisher.trimmed());
    o[QStringLiteral("rom_bytes")] = c.size;
    o[QStringLiteral("identified_by")] = info.result == InfoResult::Identified
                                             ? QJsonValue(QLatin1String(sourceName(c.source)))
                                             : QJsonValue();
    o[QStringLiteral("dat")] = text(info.datFile);
    o[QStringLiteral("listed_as")] = info.game ? text(info.game->title) : QJsonValue();
    o[QStringLiteral("board")] =
        info.mapperTypePreset >= 0
            ? QJsonValue(QLatin1String(boardOfType(info.mapperTypePreset).name))
            : QJsonValue();
    o[QStringLiteral("mmc_type")] =
        info.mapperTypePreset >= 0 ? QJsonValue(info.mapperTypePreset) : QJsonValue();
    QJsonObject save;
    save[QStringLiteral("kind")] = QLatin1String(saveKindName(info.save.kind));
    save[QStringLiteral("bytes")] = double(info.save.bytes);
    save[QStringLiteral("eeprom_family")] = text(info.save.eepromFamily);
    save[QStringLiteral("eeprom_chip")] = text(info.save.eepromChip);
    o[QStringLiteral("save")] = save;
    o[QStringLiteral("name")] = text(info.proposedName);
    return o;
}

QJsonValue verdictOf(int verdict) {
    switch (verdict) {
    case RomReport::Verified:
        return QStringLiteral("verified");
    case RomReport::Good:
        return QStringLiteral("good");
    case RomReport::Suspect:
        return QStringLiteral("suspect");
    }
    return QJsonValue();
}

} // namespace

QJsonObject jobJson(const QString& command, const JobResult& result, bool ok, int status,
                    const QString& error) {
    QJsonObject o;
    o[QStringLiteral("command")] = command;
    o[QStringLiteral("ok")] = ok;
    o[QStringLiteral("status")] = status;
    o[QStringLiteral("error")] = ok ? QJsonValue() : text(error);
    const InfoOutcome& info = result.info;
    if (result.infoRan && !info.folder.isEmpty()) {
        QJsonObject dumper;
        dumper[QStringLiteral("folder")] = info.folder;
        dumper[QStringLiteral("firmware")] = text(info.identity);
        o[QStringLiteral("dumper")] = dumper;
    } else {
        o[QStringLiteral("dumper")] = QJsonValue();
    }
    o[QStringLiteral("cartridge")] = result.infoRan ? cartridgeOf(info) : QJsonValue();
    o[QStringLiteral("verdict")] = verdictOf(result.verdict);
    o[QStringLiteral("files")] = filesOf(result.files);
    o[QStringLiteral("kept")] = filesOf(result.kept);
    for (auto it = result.more.begin(); it != result.more.end(); ++it)
        o[it.key()] = QJsonValue::fromVariant(it.value());
    return o;
}
