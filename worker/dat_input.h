// What the DAT readers share: the texts of their errors and the cancel flag
// they watch.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>

namespace dat {

QString tr(const char* text);
QString canceledText();
bool isCanceled(const std::atomic<int32_t>* cancel);
// "FILE is not a valid DAT file: WHAT (line N)"
QString invalid(const QString& file, const QString& what, int line);

} // namespace dat
