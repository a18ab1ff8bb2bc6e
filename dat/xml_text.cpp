#include "dat/xml_text.h"

#include <cstring>

namespace dat {

namespace xml {

namespace {

bool isXmlChar(uint c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

uint referenceValue(const char* s, int length) {
    if (length < 3 || s[0] != '&' || s[length - 1] != ';')
        return 0;
    const QLatin1String name(s + 1, length - 2);
    if (s[1] != '#') {
        static const struct {
            const char* name;
            char value;
        } kEntities[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
        for (const auto& entity : kEntities)
            if (name == QLatin1String(entity.name))
                return uint(uchar(entity.value));
        return 0;
    }
    const bool hex = length > 3 && s[2] == 'x';
    int i = hex ? 3 : 2;
    if (i == length - 1)
        return 0;
    uint value = 0;
    for (; i < length - 1; ++i) {
        const char c = s[i];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return 0;
        value = value * (hex ? 16 : 10) + uint(digit);
        if (value > 0x10FFFF)
            return 0;
    }
    return isXmlChar(value) ? value : 0;
}

} // namespace xml

using namespace xml;

namespace {

// The length of the reference at s ("&...;"), at most length; 0 when none.
int referenceLength(const char* s, int length) {
    for (int i = 1; i < length; ++i) {
        if (s[i] == ';')
            return i + 1;
        if (!is(s[i], NameChar) && s[i] != '#')
            return 0;
    }
    return 0;
}

void appendCodePoint(QString* out, uint c) {
    if (QChar::requiresSurrogates(c)) {
        out->append(QChar(QChar::highSurrogate(c)));
        out->append(QChar(QChar::lowSurrogate(c)));
    } else {
        out->append(QChar(ushort(c)));
    }
}

// Decodes raw text: references, and line ends made '\n' or, in
// attribute values, every white space character a space.
class TextDecoder {
  public:
    TextDecoder(const char* raw, QString* out) : raw_(raw), out_(out) {}

    // Bytes [from, to) of text.
    void text(int from, int to, bool attribute) {
        int run = from;
        for (int i = from; i < to;) {
            const char c = raw_[i];
            if (c == '&') {
                flush(run, i);
                const int length = referenceLength(raw_ + i, to - i);
                const uint value = length ? referenceValue(raw_ + i, length) : 0;
                if (value) {
                    appendCodePoint(out_, value);
                    i += length;
                } else if (length && !attribute && raw_[i + 1] != '#') {
                    i += length; // declared in the external DTD, unread: no text
                } else {
                    out_->append(QLatin1Char('&')); // in a value, kept as it stands
                    ++i;
                }
                run = i;
            } else if (c == '\r' || (attribute && (c == '\t' || c == '\n'))) {
                flush(run, i);
                out_->append(QLatin1Char(attribute ? ' ' : '\n'));
                i += c == '\r' && i + 1 < to && raw_[i + 1] == '\n' ? 2 : 1;
                run = i;
            } else {
                ++i;
            }
        }
        flush(run, to);
    }

    // CDATA: line ends only.
    void cdata(int from, int to) {
        int run = from;
        for (int i = from; i < to; ++i) {
            if (raw_[i] != '\r')
                continue;
            flush(run, i);
            out_->append(QLatin1Char('\n'));
            if (i + 1 < to && raw_[i + 1] == '\n')
                ++i;
            run = i + 1;
        }
        flush(run, to);
    }

  private:
    void flush(int from, int to) {
        if (to > from)
            out_->append(QString::fromUtf8(raw_ + from, to - from));
    }
    const char* raw_;
    QString* out_;
};

// Where s (a literal) is found at or after from in raw[0, length), or -1.
int find(const char* raw, int from, int length, const char* s) {
    const int n = int(strlen(s));
    for (int i = from; i + n <= length; ++i)
        if (memcmp(raw + i, s, size_t(n)) == 0)
            return i;
    return -1;
}

} // namespace

QString xmlAttributeText(const char* raw, int length) {
    bool plain = true;
    for (int i = 0; plain && i < length; ++i)
        plain = raw[i] != '&' && raw[i] != '\t' && raw[i] != '\r' && raw[i] != '\n';
    if (plain)
        return QString::fromUtf8(raw, length);
    QString out;
    TextDecoder(raw, &out).text(0, length, true);
    return out;
}

QString xmlElementText(const char* raw, int length) {
    QString out;
    TextDecoder decoder(raw, &out);
    int i = 0;
    while (i < length) {
        const void* lt = memchr(raw + i, '<', size_t(length - i));
        const int tag = lt ? int(static_cast<const char*>(lt) - raw) : length;
        decoder.text(i, tag, false);
        if (tag == length)
            break;
        const auto startsWith = [&](const char* s) {
            const int n = int(strlen(s));
            return length - tag >= n && memcmp(raw + tag, s, size_t(n)) == 0;
        };
        int end = -1;
        if (startsWith("<!--")) {
            end = find(raw, tag + 4, length, "-->");
            end = end < 0 ? length : end + 3;
        } else if (startsWith("<![CDATA[")) {
            end = find(raw, tag + 9, length, "]]>");
            decoder.cdata(tag + 9, end < 0 ? length : end);
            end = end < 0 ? length : end + 3;
        } else if (startsWith("<?")) {
            end = find(raw, tag + 2, length, "?>");
            end = end < 0 ? length : end + 2;
        } else {
            // A start tag: to its '>', past quoted values.
            char quote = 0;
            end = tag + 1;
            for (; end < length; ++end) {
                if (quote) {
                    quote = raw[end] == quote ? 0 : quote;
                } else if (raw[end] == '"' || raw[end] == '\'') {
                    quote = raw[end];
                } else if (raw[end] == '>') {
                    break;
                }
            }
            end = std::min(length, end + 1);
        }
        i = end;
    }
    return out;
}

} // namespace dat
