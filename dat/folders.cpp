#include "dat/folders.h"

#include "dat/index.h"

#include "platform/user_folders.h"

#include <QCoreApplication>
#include <QFile>

QStringList defaultDatFiles() {
    QStringList folders = {QCoreApplication::applicationDirPath() + QStringLiteral("/dat")};
    const std::string data = platform::userFolder(platform::UserFolder::Data);
    if (!data.empty())
        folders << QFile::decodeName(QByteArray::fromStdString(data + "/dat"));
    return DatIndex::findDats(folders);
}

QString datFileErrorText(const QString& problem) {
    return QCoreApplication::translate("DatFiles", "DAT file error: ") + problem;
}
