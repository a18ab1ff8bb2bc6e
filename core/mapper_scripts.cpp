#include "core/mapper_scripts.h"

#include "cartridge/boards.h"
#include "core/user_folders.h"
#include "core/job_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

// The installed scripts' folder relative to the installed programs; the
// build computes it from the install layout (GNUInstallDirs).
#ifndef RODUVO_INSTALLED_MAPPER_DIR
#define RODUVO_INSTALLED_MAPPER_DIR "../share/roduvo/mapper"
#endif

namespace {

QString besideProgram(const QString& name) {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/mapper/") + name;
}

QString installed(const QString& name) {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                           QStringLiteral(RODUVO_INSTALLED_MAPPER_DIR) + QLatin1Char('/') + name);
}

// The shipped script of that name: beside the program, else installed,
// else (neither there) the path beside the program.
QString shippedScript(const QString& name) {
    if (QFile::exists(besideProgram(name)))
        return besideProgram(name);
    if (QFile::exists(installed(name)))
        return installed(name);
    return besideProgram(name);
}

// The user's script of that name, empty when there is none.
QString usersScript(const QString& name) {
    const QString folder = userBoardFolder();
    if (folder.isEmpty())
        return {};
    const QString path = folder + QLatin1Char('/') + name;
    return QFileInfo(path).isFile() ? path : QString();
}

} // namespace

QString userBoardFolder() {
    const QString data = userDataFolder();
    return data.isEmpty() ? QString() : data + QStringLiteral("/mapper");
}

QString mapperScriptName(int mapperType) {
    // Not a translatable text: a translation would look for a file that is
    // not there.
    return QString::fromLatin1(boardOfType(mapperType).script);
}

QString mapperScriptPath(int mapperType) {
    const QString name = mapperScriptName(mapperType);
    const QString mine = usersScript(name);
    return mine.isEmpty() ? shippedScript(name) : mine;
}

QString mapperScriptNamed(const QString& name) {
    // A board name is a plain name: no folder, no hidden file.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return {};
    const QString mine = usersScript(name + QStringLiteral(".nut"));
    if (!mine.isEmpty())
        return mine;
    const BoardRow* board = boardNamed(name.toStdString());
    return board ? shippedScript(QString::fromLatin1(board->script)) : QString();
}

QString mapperLibraryFolder() {
    // Beside the program, installed, or beside the job runner that a
    // program of the build folder's tests names (RODUVO_JOB_RUNNER).
    const QString besideRunner =
        QFileInfo(jobRunnerPath()).absolutePath() + QStringLiteral("/mapper/lib");
    for (const QString& folder :
         {besideProgram(QStringLiteral("lib")), installed(QStringLiteral("lib")), besideRunner})
        if (QFileInfo(folder).isDir())
            return QFileInfo(folder).canonicalFilePath();
    return {};
}

bool isShippedScript(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return false;
    return canonical == QFileInfo(besideProgram(name)).canonicalFilePath() ||
           canonical == QFileInfo(installed(name)).canonicalFilePath();
}

QString notShippedScriptText(const QString& path) {
    return QCoreApplication::translate("MainTab",
                                       "Using the board script %1, not the one the program ships.")
        .arg(path);
}
