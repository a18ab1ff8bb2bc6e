#include "dat/folders.h"

#include "dat/index.h"

#include "platform/user_folders.h"

#include <QCoreApplication>
#include <QFile>

QString userDatFolder() {
    const std::string data = platform::userFolder(platform::UserFolder::Data);
    return data.empty() ? QString() : QFile::decodeName(QByteArray::fromStdString(data + "/dat"));
}

QStringList defaultDatFiles() {
    QStringList folders = {QCoreApplication::applicationDirPath() + QStringLiteral("/dat")};
    if (const QString mine = userDatFolder(); !mine.isEmpty())
        folders << mine;
    return DatIndex::findDats(folders);
}

QString datFileErrorText(const QString& problem) {
    return QCoreApplication::translate("DatFiles", "DAT file error: ") + problem;
}
