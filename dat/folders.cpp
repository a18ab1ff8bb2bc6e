#include "dat/folders.h"

#include "dat/index.h"

#include <QCoreApplication>
#include <QStandardPaths>

QStringList defaultDatFiles() {
    return DatIndex::findDats({QCoreApplication::applicationDirPath() + QStringLiteral("/dat"),
                               QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                                   QStringLiteral("/dat")});
}

QString datFileErrorText(const QString& problem) {
    return QCoreApplication::translate("DatFiles", "DAT file error: ") + problem;
}
