#include "core/destination_check.h"

#include "platform/image_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("Destination", text);
}

QString kindText(platform::DestinationKind kind) {
    switch (kind) {
    case platform::DestinationKind::Folder:
        return tr("a folder");
    case platform::DestinationKind::Device:
        return tr("a device");
    case platform::DestinationKind::Fifo:
        return tr("a FIFO");
    case platform::DestinationKind::Socket:
        return tr("a socket");
    default:
        return tr("not a regular file");
    }
}

} // namespace

QString folderProblem(const QString& folder) {
    const QFileInfo info(folder);
    if (!info.exists())
        return tr("The folder %1 does not exist.").arg(folder);
    if (!info.isDir())
        return tr("%1 is not a folder.").arg(folder);
    // Only a file made there tells: root passes every permission check,
    // and folders such as /sys or /proc refuse new files all the same.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".roduvo-probe-XXXXXX")));
    if (!probe.open())
        return tr("The folder %1 is not writable.").arg(folder);
    return QString();
}

QString destinationProblem(const QString& file) {
    platform::Destination destination;
    int error = 0;
    const QByteArray path = QFile::encodeName(file);
    if (!platform::resolveDestination(path.toStdString(), &destination, &error)) {
        if (error == ENOENT || error == ENOTDIR) {
            const QString reached =
                destination.target.empty()
                    ? file
                    : QFile::decodeName(QByteArray::fromStdString(destination.target));
            return tr("The folder %1 does not exist.").arg(QFileInfo(reached).absolutePath());
        }
        return tr("%1 cannot be written: %2")
            .arg(file, QString::fromLocal8Bit(platform::errorText(error).c_str()));
    }
    if (destination.kind != platform::DestinationKind::Missing &&
        destination.kind != platform::DestinationKind::RegularFile)
        return tr("%1 is %2: give a file for the image.").arg(file, kindText(destination.kind));
    if (destination.ownOutput)
        return tr("%1 is this program's own output: give a file for the image.").arg(file);
    if (destination.fixed)
        return tr("%1 cannot be replaced: it is marked immutable or append-only.").arg(file);
    const QString target = QFile::decodeName(QByteArray::fromStdString(destination.target));
    const QByteArray name = QFile::encodeName(QFileInfo(target).fileName());
    if (size_t(name.size()) + kTemporaryNameExtra > destination.nameMax)
        return tr("The file name %1 is too long: its folder takes names of %2 bytes, and the "
                  "temporary file written first adds %3.")
            .arg(QFileInfo(target).fileName())
            .arg(destination.nameMax)
            .arg(kTemporaryNameExtra);
    if (size_t(QFile::encodeName(QFileInfo(target).absoluteFilePath()).size()) +
            kTemporaryNameExtra >=
        destination.pathMax)
        return tr("The path %1 is too long.").arg(target);
    return folderProblem(QFileInfo(target).absolutePath());
}
