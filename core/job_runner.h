// The job runner program (runner/), which the dump worker starts for each
// job: where it is.
#pragma once

#include <QString>

// RODUVO_JOB_RUNNER when set, else beside the program, else in the installed
// libexec folder (../libexec/roduvo/ from the program's folder).
QString jobRunnerPath();
