#include "core/user_folders.h"

#include "platform/user_folders.h"
#include "product_facts.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <unistd.h>

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("UserFolders", text);
}

QString files(int n) {
    return n == 1 ? tr("1 file") : tr("%1 files").arg(n);
}

QString decoded(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

QString folder(platform::UserFolder kind) {
    return QFile::decodeName(QByteArray::fromStdString(platform::userFolder(kind)));
}

// Where releases before put them: the toolkit's folders for the
// organisation and application names they had. Fixed here, whatever those
// names are now.
constexpr const char* kOldFolder = "Dummy Project/Dummy name";

} // namespace

QString userDataFolder() {
    return folder(platform::UserFolder::Data);
}

QString userConfigFolder() {
    return folder(platform::UserFolder::Config);
}

QString userCacheFolder() {
    return folder(platform::UserFolder::Cache);
}

QString userSettingsFile() {
    const QString config = userConfigFolder();
    return config.isEmpty() ? QString()
                            : config + QLatin1Char('/') + QLatin1String(product::kPackageName) +
                                  QStringLiteral(".conf");
}

QString moveOldUserFiles() {
    struct Move {
        platform::UserFolder kind;
        std::string from, to; // below the base folder
    };
    const std::string old = kOldFolder;
    const std::string own = product::kPackageName;
    const Move moves[] = {
        {platform::UserFolder::Data, old, own},
        {platform::UserFolder::Config, old + ".conf", own + "/" + own + ".conf"},
        {platform::UserFolder::Cache, old, own},
    };
    QStringList movedTo, left;
    int kept = 0, failed = 0;
    QString failure;
    for (const Move& move : moves) {
        const std::string base = platform::userBaseFolder(move.kind);
        if (base.empty())
            continue;
        platform::MoveReport report;
        const std::string from = base + "/" + move.from;
        const std::string to = base + "/" + move.to;
        platform::moveUserFiles(from, to, &report);
        // The organisation's folder goes when nothing else is left in it.
        const std::string organisation = from.substr(0, from.find_last_of('/'));
        if (report.moved > 0)
            rmdir(organisation.c_str());
        if (report.moved > 0)
            movedTo << tr("%1 from %2 to %3").arg(files(report.moved), decoded(from), decoded(to));
        if (report.kept > 0)
            left << decoded(from);
        kept += report.kept;
        failed += report.failed;
        if (failure.isEmpty())
            failure = decoded(report.failure);
    }
    if (movedTo.isEmpty() && failed == 0)
        return {};
    QString line = movedTo.isEmpty()
                       ? tr("Files of an older release were not moved to the folders named after "
                            "Roduvo.")
                       : tr("Moved %1, the folders named after Roduvo.")
                             .arg(movedTo.join(QStringLiteral("; ")));
    if (kept > 0)
        line += QLatin1Char(' ') +
                tr("%1 stayed in %2: the new folder has one of the same name, as new or newer.")
                    .arg(files(kept), left.join(QStringLiteral(", ")));
    if (failed > 0)
        line += QLatin1Char(' ') + tr("%1 could not be moved and stayed where they were (%2).")
                                       .arg(files(failed), failure);
    return line;
}
