#include "core/file_names.h"

#include <QRegularExpression>

namespace {

bool refusedInFileNames(QChar c) {
    return c.unicode() < 0x20 || c.category() == QChar::Other_Control ||
           QStringLiteral("<>:\"/\\|?*").contains(c);
}

// Windows opens the device, not a file, for these names, whatever follows
// after a dot: returns the length of the device name, 0 when there is none.
int reservedOnWindows(const QString& name) {
    static const QRegularExpression reserved(
        QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = reserved.match(name);
    return match.hasMatch() ? match.capturedLength(1) : 0;
}

QString cleaned(const QString& candidate) {
    QString name = candidate.simplified();
    for (QChar& c : name)
        if (refusedInFileNames(c))
            c = QLatin1Char('_');
    // Windows drops trailing dots and spaces, so the name would not be kept.
    int end = name.size();
    while (end > 0 && (name[end - 1] == QLatin1Char('.') || name[end - 1] == QLatin1Char(' ')))
        --end;
    name.truncate(end);
    // A name that begins with a dot is hidden on Linux.
    int start = 0;
    while (start < name.size() &&
           (name[start] == QLatin1Char('.') || name[start] == QLatin1Char(' ')))
        ++start;
    name.remove(0, start);
    // Room for the extension and the temporary name beside it, within the
    // 255 bytes a file name may have: cut on a character, in UTF-8 bytes.
    while (name.toUtf8().size() > kMaxBaseNameBytes)
        name.chop(name.size() >= 2 && name.at(name.size() - 1).isLowSurrogate() ? 2 : 1);
    end = name.size();
    while (end > 0 && (name[end - 1] == QLatin1Char('.') || name[end - 1] == QLatin1Char(' ')))
        --end;
    name.truncate(end);
    if (const int device = reservedOnWindows(name))
        name.insert(device, QLatin1Char('_'));
    return name;
}

} // namespace

// A header field of bytes that are no text (an erased or damaged header,
// a title in another code page) decodes to replacement characters: it
// names nothing, nor does a name with no letter or digit in it.
bool namesSomething(const QString& name) {
    if (name.contains(QChar::ReplacementCharacter))
        return false;
    for (QChar c : name)
        if (c.isLetterOrNumber())
            return true;
    return false;
}

QString proposedBaseName(const QStringList& candidates) {
    for (const QString& candidate : candidates) {
        const QString name = cleaned(candidate);
        if (namesSomething(name))
            return name;
    }
    return QString();
}

QString withExtension(const QString& name, const QString& ext) {
    if (name.isEmpty())
        return name;
    const int fileStart =
        qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString bareExt = ext.startsWith(QLatin1Char('.')) ? ext.mid(1) : ext;
    if (dot <= fileStart)
        return name + QLatin1Char('.') + bareExt;
    if (dot == name.size() - 1)
        return name + bareExt;
    // Titles hold dots too ("Sonic (Rev 1.1)", "Dr. Robotnik", "v1.1"): an
    // extension is letters and digits with at least one letter.
    const QStringRef suffix = name.midRef(dot + 1);
    bool letter = false;
    for (QChar c : suffix) {
        if (!c.isLetterOrNumber())
            return name + QLatin1Char('.') + bareExt;
        letter = letter || c.isLetter();
    }
    return letter ? name : name + QLatin1Char('.') + bareExt;
}
