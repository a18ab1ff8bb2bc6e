#include "core/save_backups.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString saveBackupFolder() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (data.isEmpty())
        return {};
    const QString folder = data + QStringLiteral("/saves-before-write");
    return QDir().mkpath(folder) ? folder : QString();
}

QString saveBackupPath(const QString& name) {
    const QString folder = saveBackupFolder();
    if (folder.isEmpty())
        return {};
    const QString base = (name.isEmpty() ? QStringLiteral("cartridge") : name) + QLatin1Char(' ') +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HHmmss"));
    QString path = folder + QLatin1Char('/') + base + QStringLiteral(".srm");
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = folder + QLatin1Char('/') + base + QStringLiteral(" (%1).srm").arg(n);
    return path;
}
