#include "worker/dat_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

namespace {
QString tr(const char* text) {
    return QCoreApplication::translate("DatIndex", text);
}
} // namespace

bool DatIndex::load(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = tr("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QHash<QByteArray, QString> sha1s;
    QHash<QPair<quint32, qint64>, QString> crcs;
    QXmlStreamReader xml(&file);
    QString game;
    bool sawDatafile = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QStringRef name = xml.name();
            if (name == QLatin1String("datafile")) {
                sawDatafile = true;
            } else if (name == QLatin1String("game") || name == QLatin1String("machine")) {
                game = xml.attributes().value(QLatin1String("name")).toString();
            } else if (name == QLatin1String("rom") && !game.isEmpty()) {
                const QXmlStreamAttributes a = xml.attributes();
                const QByteArray sha1 =
                    a.value(QLatin1String("sha1")).toString().toLower().toLatin1();
                bool crcOk = false, sizeOk = false;
                const quint32 crc = a.value(QLatin1String("crc")).toString().toUInt(&crcOk, 16);
                const qint64 size = a.value(QLatin1String("size")).toString().toLongLong(&sizeOk);
                if (sha1.size() == 40)
                    sha1s.insert(sha1, game);
                if (crcOk && sizeOk)
                    crcs.insert(qMakePair(crc, size), game);
            }
        } else if (xml.isEndElement() && (xml.name() == QLatin1String("game") ||
                                          xml.name() == QLatin1String("machine"))) {
            game.clear();
        }
    }
    if (xml.hasError()) {
        *error = tr("%1 is not a valid DAT file: %2 (line %3)")
                     .arg(path, xml.errorString())
                     .arg(xml.lineNumber());
        return false;
    }
    if (!sawDatafile) {
        *error = tr("%1 is not a DAT file: it has no <datafile> element").arg(path);
        return false;
    }
    for (auto it = sha1s.cbegin(); it != sha1s.cend(); ++it)
        bySha1_.insert(it.key(), it.value());
    for (auto it = crcs.cbegin(); it != crcs.cend(); ++it)
        byCrcSize_.insert(it.key(), it.value());
    return true;
}

QString DatIndex::match(const QByteArray& sha1Hex, uint32_t crc, qint64 size) const {
    const auto bySha1 = bySha1_.constFind(sha1Hex.toLower());
    if (bySha1 != bySha1_.cend())
        return bySha1.value();
    return byCrcSize_.value(qMakePair(quint32(crc), size));
}

QStringList DatIndex::findDats(const QStringList& folders) {
    QStringList found;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        for (const QString& name :
             dir.entryList({QStringLiteral("*.dat")}, QDir::Files, QDir::Name))
            found << dir.filePath(name);
    }
    return found;
}
