#include "core/mapper_scripts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

// The installed scripts' folder relative to the installed programs; the
// build computes it from the install layout (GNUInstallDirs).
#ifndef RODUVO_INSTALLED_MAPPER_DIR
#define RODUVO_INSTALLED_MAPPER_DIR "../share/roduvo/mapper"
#endif

namespace {
QString tr(const char* text) {
    return QCoreApplication::translate("MainTab", text);
}
} // namespace

QString mapperScriptName(int mapperType) {
    switch (mapperType) {
    case 0:
        return tr("normal.nut");
    case 1:
        return tr("ssf2.nut");
    default:
        return tr("homebrew.nut");
    }
}

QString mapperScriptPath(int mapperType) {
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString name = mapperScriptName(mapperType);
    const QString besideProgram = programDir + tr("/mapper/") + name;
    if (QFile::exists(besideProgram))
        return besideProgram;
    const QString installed =
        QDir::cleanPath(programDir + QLatin1Char('/') +
                        QStringLiteral(RODUVO_INSTALLED_MAPPER_DIR) + QLatin1Char('/') + name);
    if (QFile::exists(installed))
        return installed;
    return besideProgram;
}
