#include "dat/folders.h"

#include "dat/index.h"

#include <QCoreApplication>
#include <QStandardPaths>

QString userDatFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/dat");
}

QStringList defaultDatFiles() {
    return DatIndex::findDats(
        {QCoreApplication::applicationDirPath() + QStringLiteral("/dat"), userDatFolder()});
}

QString datFileErrorText(const QString& problem) {
    return QCoreApplication::translate("DatFiles", "DAT file error: ") + problem;
}
