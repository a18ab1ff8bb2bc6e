#include "core/shown_text.h"

namespace {

bool isControl(char16_t c, bool lineFeedToo) {
    return (c < 0x20 && c != u'\t' && (c != u'\n' || lineFeedToo)) || c == 0x7F ||
           (c >= 0x80 && c <= 0x9F);
}

// A carriage return that ends a line (CR LF, as some of the program's own
// messages end) is a line end; one alone would move the cursor back over
// what the line showed.
bool escapedAt(const QString& text, int i, bool lineFeedToo) {
    const char16_t c = text.at(i).unicode();
    if (c == u'\r' && !lineFeedToo && i + 1 < text.size() && text.at(i + 1) == u'\n')
        return false;
    return isControl(c, lineFeedToo);
}

QString escaped(const QString& text, bool lineFeedToo) {
    bool any = false;
    for (int i = 0; i < text.size() && !any; ++i)
        any = escapedAt(text, i, lineFeedToo);
    if (!any)
        return text;
    QString shown;
    shown.reserve(text.size() + 8);
    for (int i = 0; i < text.size(); ++i) {
        if (escapedAt(text, i, lineFeedToo))
            shown +=
                QStringLiteral("\\x%1").arg(int(text.at(i).unicode()), 2, 16, QLatin1Char('0'));
        else
            shown += text.at(i);
    }
    return shown;
}

} // namespace

QString shownText(const QString& text) {
    return escaped(text, false);
}

QString shownLine(const QString& text) {
    return escaped(text, true);
}
