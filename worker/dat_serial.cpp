/*
 * Reduces serials to keys without type or spaces, then compares a header's key with a DAT's, first
 * whole and then without the header's revision.
 */
#include "worker/dat_serial.h"

#include "worker/dat_file.h"

namespace dat {

namespace {

QString withoutSpaces(const QString& s) {
    QString out = s;
    out.remove(QLatin1Char(' '));
    return out;
}

bool isAsciiLetter(QChar c) {
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

} // namespace

// "GM 00001009-00" gives "00001009-00"; "MK-1234" stays whole, its third character being no space.
QString serialKey(const QString& serial) {
    const bool typed = serial.size() >= 3 && isAsciiLetter(serial[0]) && isAsciiLetter(serial[1]) &&
                       serial[2] == QLatin1Char(' ');
    return withoutSpaces(typed ? serial.mid(3) : serial);
}

bool hasRevision(const QString& key) {
    const auto digit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    const int n = key.size();
    return n >= 3 && key[n - 3] == QLatin1Char('-') && digit(key[n - 2]) && digit(key[n - 1]);
}

} // namespace dat

bool serialsMatch(const QString& headerSerial, const QString& datSerial) {
    const QString header = dat::serialKey(headerSerial);
    const QString datKey = dat::serialKey(datSerial);
    // Two empty keys would otherwise compare equal.
    if (header.isEmpty() || datKey.isEmpty())
        return false;
    if (header == datKey)
        return true;
    // Header key "00001009-00" matches "00001009" but not "00001009-01"; hasRevision also ensures
    // there are three characters to chop.
    return !dat::hasRevision(datKey) && dat::hasRevision(header) && header.chopped(3) == datKey;
}
