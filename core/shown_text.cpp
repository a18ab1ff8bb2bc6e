#include "core/shown_text.h"

namespace {

bool isControl(char16_t c) {
    return (c < 0x20 && c != u'\t' && c != u'\n') || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

} // namespace

QString shownText(const QString& text) {
    bool any = false;
    for (QChar c : text)
        any = any || isControl(c.unicode());
    if (!any)
        return text;
    QString shown;
    shown.reserve(text.size() + 8);
    for (QChar c : text) {
        if (isControl(c.unicode()))
            shown += QStringLiteral("\\x%1").arg(int(c.unicode()), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}
