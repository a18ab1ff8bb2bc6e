// The window looks for its board scripts beside the program; in the tests
// that is the folder of the test programs, which several of them share and
// fill at the same time. Each script goes in whole under a name of its own
// and is renamed over the one there, so no test ever sees it missing or half
// written.
#pragma once

#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <unistd.h>

namespace testsupport {

// Copies the build's scripts named into the folder "mapper" beside the test
// program; returns that folder, or an empty string when a copy failed.
inline QString putScriptsBesideTests(std::initializer_list<const char*> names) {
    const QString dir = QCoreApplication::applicationDirPath() + "/mapper";
    QDir().mkpath(dir);
    for (const char* name : names) {
        const QString to = dir + "/" + name;
        const QString part = to + QString(".part-%1").arg(getpid());
        QFile::remove(part);
        if (!QFile::copy(QString::fromStdString(buildDir()) + "/mapper/" + name, part) ||
            std::rename(QFile::encodeName(part).constData(), QFile::encodeName(to).constData()) != 0)
            return {};
    }
    return dir;
}

} // namespace testsupport
