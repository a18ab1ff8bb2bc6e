// The progress bars of the two operation tabs.
#pragma once

#include <QProgressBar>

// ile of max done: minimum 0, maximum max, then the value (a value outside
// the range leaves the bar where it was).
inline void setProgressRange(QProgressBar* bar, int ile, int max) {
    bar->setMinimum(0);
    bar->setMaximum(max);
    bar->setValue(ile);
}

// Back to 0 of 1 with the plain percentage, between runs.
inline void resetProgressBar(QProgressBar* bar) {
    bar->setFormat(QStringLiteral("%p%"));
    setProgressRange(bar, 0, 1);
}
