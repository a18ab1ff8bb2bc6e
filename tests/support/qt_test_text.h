// Text helpers for tests of the Qt side: readable QStrings in GoogleTest's
// failure messages, and hex as the reports print it.
#pragma once

#include <QLatin1Char>
#include <QString>
#include <cstdint>
#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace testsupport {

// v in upper-case hex, zero-padded to digits.
inline QString hex(uint32_t v, int digits) {
    return QString("%1").arg(v, digits, 16, QLatin1Char('0')).toUpper();
}

} // namespace testsupport
