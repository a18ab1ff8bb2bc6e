#include "core/job_runner.h"

#include <QCoreApplication>
#include <QFileInfo>

// The installed job runner's folder relative to the installed programs; the
// build computes it from the install layout (GNUInstallDirs).
#ifndef RODUVO_INSTALLED_RUNNER_DIR
#define RODUVO_INSTALLED_RUNNER_DIR "../libexec/roduvo"
#endif

QString jobRunnerPath() {
    const QString named = qEnvironmentVariable("RODUVO_JOB_RUNNER");
    if (!named.isEmpty())
        return named;
    const QString dir = QCoreApplication::applicationDirPath();
    const QString beside = dir + QStringLiteral("/roduvo-job-runner");
    const QString installed =
        dir + QStringLiteral("/" RODUVO_INSTALLED_RUNNER_DIR "/roduvo-job-runner");
    if (!QFileInfo::exists(beside) && QFileInfo::exists(installed))
        return QFileInfo(installed).canonicalFilePath();
    return beside;
}
