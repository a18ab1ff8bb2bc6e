#include "core/save_backups.h"

#include "core/user_folders.h"

#include <QDir>

QString saveBackupFolder() {
    const QString data = userDataFolder();
    if (data.isEmpty())
        return {};
    return data + QStringLiteral("/saves-before-write");
}

bool makeSaveBackupFolder() {
    const QString folder = saveBackupFolder();
    return !folder.isEmpty() && QDir().mkpath(folder);
}

QString keptSaveName(const QString& name, const QDateTime& when, int n) {
    const QString base = saveBackupFolder() + QLatin1Char('/') +
                         (name.isEmpty() ? QStringLiteral("cartridge") : name) + QLatin1Char(' ') +
                         when.toString(QStringLiteral("yyyy-MM-dd HHmmss"));
    return n <= 1 ? base + QStringLiteral(".srm") : base + QStringLiteral(" (%1).srm").arg(n);
}

QString romBackupFolder() {
    // Beside the kept saves.
    const QString data = userDataFolder();
    if (data.isEmpty())
        return {};
    return data + QStringLiteral("/roms-before-write");
}

bool makeRomBackupFolder() {
    const QString folder = romBackupFolder();
    return !folder.isEmpty() && QDir().mkpath(folder);
}

QString keptRomName(const QString& name, const QDateTime& when, int n) {
    const QString base = romBackupFolder() + QLatin1Char('/') +
                         (name.isEmpty() ? QStringLiteral("flash") : name) + QLatin1Char(' ') +
                         when.toString(QStringLiteral("yyyy-MM-dd HHmmss"));
    return n <= 1 ? base + QStringLiteral(".md") : base + QStringLiteral(" (%1).md").arg(n);
}
