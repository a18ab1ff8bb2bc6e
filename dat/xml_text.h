// XML's characters and references, and the texts a DAT in XML gives: what
// the reader checks bytes against, and how the index decodes a text it
// reads again from the file.
#pragma once

#include <QString>
#include <array>

namespace dat {

namespace xml {

// What a byte may be, for the scanning loops.
enum ByteClass : quint8 {
    NameStart = 1,  // letters, '_', ':', and every byte of a non-ASCII character
    NameChar = 2,   // those, digits, '-' and '.'
    Space = 4,      // ' ', '\t', '\r', '\n'
    Forbidden = 8,  // control characters XML does not allow
    TextStop = 16,  // where a run of text needs a look: '<', '&', '>'
    ValueStop = 32, // where an attribute value needs a look: quotes, '<', '&', '\t', '\r', '\n'
    Ef = 64,        // 0xEF, which starts U+FFFE and U+FFFF, two characters XML does not allow
};

constexpr std::array<quint8, 256> makeClasses() {
    std::array<quint8, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        quint8 k = 0;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (letter || c == '_' || c == ':' || c >= 0x80)
            k |= NameStart | NameChar;
        if ((c >= '0' && c <= '9') || c == '-' || c == '.')
            k |= NameChar;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            k |= Space;
        if (c < 0x20 && c != '\t' && c != '\r' && c != '\n')
            k |= Forbidden | TextStop | ValueStop;
        if (c == '<' || c == '&' || c == '>')
            k |= TextStop;
        if (c == '"' || c == '\'' || c == '<' || c == '&' || c == '\t' || c == '\r' || c == '\n')
            k |= ValueStop;
        if (c == 0xEF)
            k |= Ef | TextStop | ValueStop;
        classes[size_t(c)] = k;
    }
    return classes;
}

inline constexpr std::array<quint8, 256> kClasses = makeClasses();

inline bool is(char c, quint8 classes) {
    return (kClasses[uchar(c)] & classes) != 0;
}

// A reference, "&...;" whole, as the character it stands for; 0 when it is
// none XML knows without a DTD.
uint referenceValue(const char* s, int length);

} // namespace xml

// An attribute value as it stands between its quotes, decoded: references
// replaced, white space made spaces. A reference to an entity that an
// external DTD may declare stands as it is.
QString xmlAttributeText(const char* raw, int length);
// The text of a <serial> element from just after its start tag to where the
// first element inside it ends, or it does: text and CDATA, without
// comments, processing instructions, tags, or references to entities an
// external DTD may declare.
QString xmlElementText(const char* raw, int length);

} // namespace dat
