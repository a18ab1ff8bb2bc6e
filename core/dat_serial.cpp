#include "core/dat_serial.h"

#include "core/dat_file.h"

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

// FNV-1a over the UTF-16 units of the key, which serialKey would make: the
// type and its space skipped, spaces left out.
template <typename Unit> std::optional<quint32> keyHash(const Unit* serial, int length) {
    const auto letter = [](Unit c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const bool typed = length >= 3 && letter(serial[0]) && letter(serial[1]) && serial[2] == ' ';
    quint32 hash = 2166136261u;
    bool any = false;
    for (int i = typed ? 3 : 0; i < length; ++i) {
        if (serial[i] == ' ')
            continue;
        any = true;
        hash = (hash ^ quint16(serial[i])) * 16777619u;
    }
    return any ? std::optional<quint32>(hash) : std::nullopt;
}

} // namespace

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

std::optional<quint32> serialKeyHash(const QString& serial) {
    return keyHash(serial.utf16(), serial.size());
}

std::optional<quint32> serialKeyHashAscii(const char* serial, int length) {
    return keyHash(reinterpret_cast<const uchar*>(serial), length);
}

} // namespace dat

bool serialsMatch(const QString& headerSerial, const QString& datSerial) {
    const QString header = dat::serialKey(headerSerial);
    const QString datKey = dat::serialKey(datSerial);
    if (header.isEmpty() || datKey.isEmpty())
        return false;
    if (header == datKey)
        return true;
    return !dat::hasRevision(datKey) && dat::hasRevision(header) && header.chopped(3) == datKey;
}
