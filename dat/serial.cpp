#include "dat/serial.h"

#include "dat/index.h"

#include <algorithm>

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

// Sega's European boxes add "-50" to the serial that the header carries.
constexpr char kEuropeanSuffix[] = "-50";

bool hasEuropeanSuffix(const QString& key) {
    if (key.size() <= 3 || !key.endsWith(QLatin1String(kEuropeanSuffix)))
        return false;
    for (int i = 0; i < key.size() - 3; ++i)
        if (key[i].isDigit())
            return true;
    return false;
}

// One listed serial against the header's.
bool partMatches(const QString& header, const QString& listed) {
    const QString datKey = serialKey(listed);
    if (datKey.isEmpty())
        return false;
    const auto same = [&header](const QString& key) {
        return header == key ||
               (!hasRevision(key) && hasRevision(header) && header.chopped(3) == key);
    };
    return same(datKey) || (hasEuropeanSuffix(datKey) && same(datKey.chopped(3)));
}

void addHash(std::optional<quint32> hash, std::vector<quint32>* hashes) {
    if (hash && std::find(hashes->begin(), hashes->end(), *hash) == hashes->end())
        hashes->push_back(*hash);
}

void addHashes(const QString& serial, std::vector<quint32>* hashes) {
    addHash(serialKeyHash(serial), hashes);
    const QString key = serialKey(serial);
    if (hasEuropeanSuffix(key))
        addHash(serialKeyHash(key.chopped(3)), hashes);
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

QStringList listedSerials(const QString& serial) {
    if (!serial.contains(QLatin1Char(',')) && !serial.contains(QLatin1Char('(')))
        return {serial};
    QStringList parts = serial.split(QLatin1Char(','));
    for (int i = 0; i < parts.size(); ++i) {
        QString& part = parts[i];
        // A region in brackets, as many as there are, to their end.
        for (int open = part.indexOf(QLatin1Char('(')); open >= 0;
             open = part.indexOf(QLatin1Char('('), open)) {
            const int close = part.indexOf(QLatin1Char(')'), open);
            part.remove(open, close < 0 ? part.size() - open : close + 1 - open);
        }
        while (part.endsWith(QLatin1Char(' ')))
            part.chop(1);
        if (i > 0)
            while (part.startsWith(QLatin1Char(' ')))
                part.remove(0, 1);
    }
    return parts;
}

std::optional<quint32> serialKeyHash(const QString& serial) {
    return keyHash(serial.utf16(), serial.size());
}

std::vector<quint32> serialKeyHashes(const QString& serial) {
    std::vector<quint32> hashes;
    for (const QString& part : listedSerials(serial))
        addHashes(part, &hashes);
    return hashes;
}

std::vector<quint32> serialKeyHashesAscii(const char* serial, int length) {
    // Lists and European serials are rare: they take the slow way.
    bool plain = true;
    for (int i = 0; i < length && plain; ++i)
        plain = serial[i] != ',' && serial[i] != '(';
    int last = length;
    while (last > 0 && serial[last - 1] == ' ')
        --last;
    if (plain && last >= 3 && serial[last - 3] == '-' && serial[last - 2] == '5' &&
        serial[last - 1] == '0')
        plain = false;
    if (!plain)
        return serialKeyHashes(QString::fromLatin1(serial, length));
    const auto hash = keyHash(reinterpret_cast<const uchar*>(serial), length);
    return hash ? std::vector<quint32>{*hash} : std::vector<quint32>{};
}

} // namespace dat

bool serialsMatch(const QString& headerSerial, const QString& datSerial) {
    const QString header = dat::serialKey(headerSerial);
    if (header.isEmpty())
        return false;
    for (const QString& part : dat::listedSerials(datSerial))
        if (dat::partMatches(header, part))
            return true;
    return false;
}
