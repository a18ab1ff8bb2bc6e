/*
 * Builds the error texts of the DAT readers and polls their cancel flag.
 */
#include "worker/dat_input.h"

#include <QCoreApplication>

namespace dat {

QString tr(const char* text) {
    return QCoreApplication::translate("DatIndex", text);
}

QString canceledText() {
    return QStringLiteral("canceled");
}

// A null flag means the load cannot be canceled.
bool isCanceled(const std::atomic<int32_t>* cancel) {
    return cancel && cancel->load() != 0;
}

QString invalid(const QString& file, const QString& what, int line) {
    return tr("%1 is not a valid DAT file: %2 (line %3)").arg(file, what).arg(line);
}

} // namespace dat
