#include "core/mapper_scripts.h"

#include "cartridge/boards.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

// The installed scripts' folder relative to the installed programs; the
// build computes it from the install layout (GNUInstallDirs).
#ifndef RODUVO_INSTALLED_MAPPER_DIR
#define RODUVO_INSTALLED_MAPPER_DIR "../share/roduvo/mapper"
#endif

QString mapperScriptName(int mapperType) {
    // Not a translatable text: a translation would look for a file that is
    // not there.
    return QString::fromLatin1(boardOfType(mapperType).script);
}

QString mapperScriptPath(int mapperType) {
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString name = mapperScriptName(mapperType);
    const QString besideProgram = programDir + QStringLiteral("/mapper/") + name;
    if (QFile::exists(besideProgram))
        return besideProgram;
    const QString installed =
        QDir::cleanPath(programDir + QLatin1Char('/') +
                        QStringLiteral(RODUVO_INSTALLED_MAPPER_DIR) + QLatin1Char('/') + name);
    if (QFile::exists(installed))
        return installed;
    return besideProgram;
}
