/*
 * Builds a script's path from the application folder, a folder name and a file name; both names
 * pass through the MainTab translation context first.
 */
#include "worker/mapper_scripts.h"

#include <QCoreApplication>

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
    return QCoreApplication::applicationDirPath() + tr("/mapper/") + mapperScriptName(mapperType);
}
