#include "dat/xml.h"

#include "dat/builder.h"
#include "dat/formats.h"
#include "dat/input.h"
#include "dat/xml_text.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace dat {

using namespace xml;

namespace {

class XmlReader {
  public:
    XmlReader(Input& in, int start, const QString& fileName, Builder* builder)
        : in_(in), start_(start), fileName_(fileName), builder_(builder), pos_(start),
          boundary_(start) {}

    bool read(QString* error);

    Format format() const { return format_; }

  private:
    using Attribute = XmlAttribute;

    // The byte at offset is there, after reading more as needed. False at
    // the end of the input, or with error_ set.
    bool have(int offset);
    // have(), where the end of the input is an error.
    bool need(int offset) { return have(offset) || failAtEnd(); }
    bool failAtEnd();
    bool startsWith(int offset, const char* s, bool* yes);
    // At a byte of the Forbidden or Ef class: fails, or steps over it.
    bool unusualByte();
    bool fail(const QString& what, int offset) {
        if (error_.isEmpty())
            error_ = invalid(fileName_, what, in_.lineAt(offset));
        return false;
    }
    bool failAtLine(const QString& what, int line) {
        if (error_.isEmpty())
            error_ = invalid(fileName_, what, line);
        return false;
    }
    int keep() const { return handler_ ? std::min(handler_->keepFrom(), boundary_) : boundary_; }

    // Each reads from pos_ and leaves pos_ just after what it read.
    bool text();
    bool reference();
    bool markup();
    bool startTag();
    bool attributeValue(Attribute* attribute);
    bool endTag();
    bool declaration();              // <!DOCTYPE ...>
    bool xmlDeclaration(int offset); // from just after "<?xml"
    // A quoted literal at *offset; pubid: only the characters of a public identifier.
    template <typename Take> bool quoted(int* offset, const QString& unquoted, const Take& take);
    bool literal(int* offset, bool pubid);
    // "= 'value'" at *offset, leaving *offset after it.
    bool pseudoAttribute(int* offset, QByteArray* value);
    bool comment();
    // Up to and including terminator; a terminator whose first byte would
    // lie before from does not count.
    bool skipTo(int from, const char* terminator, const QString& what);
    // have(), where the end of the input leaves what started at tagStart_ unclosed.
    bool inside(int offset, const QString& what) {
        return have(offset) ||
               (error_.isEmpty() && fail(tr("%1 that is not closed").arg(what), tagStart_));
    }
    // Moves *offset past the bytes of these classes.
    bool skipWhile(int* offset, quint8 classes);
    bool skipSpace(int* offset) { return skipWhile(offset, Space); }
    // Just after the name at offset; offset itself when there is none.
    bool name(int offset, int* end);

    bool startElement(int name, int nameLength, int tagEnd);
    void endElement(int at);

    Input& in_;
    const int start_;
    const QString fileName_;
    Builder* builder_;
    QString error_;
    int pos_;
    int boundary_; // just after the last markup that ended
    int tagStart_ = 0;

    std::string openNames_;    // the names of the open elements, one after the other
    std::vector<size_t> open_; // where each starts in openNames_
    bool rootDone_ = false;
    bool sawDoctype_ = false;
    // The DOCTYPE names a DTD this reader does not read: references to
    // entities it may declare stand, unresolved.
    bool externalDtd_ = false;
    std::vector<Attribute> attributes_;

    int depth_ = 0;
    // The root element's format reads the elements.
    std::unique_ptr<XmlHandler> handler_;
    Format format_ = Format::Logiqx;
};

bool XmlReader::have(int offset) {
    while (offset >= in_.end()) {
        if (in_.end() - boundary_ > kMaxXmlRunBytes)
            return failAtLine(
                tr("a tag, comment or text is longer than %1 MB").arg(kMaxXmlRunBytes >> 20),
                in_.lineAt(boundary_));
        if (!in_.more(keep())) {
            if (in_.failed() && error_.isEmpty())
                error_ = in_.error();
            return false;
        }
    }
    return true;
}

bool XmlReader::failAtEnd() {
    return error_.isEmpty() ? fail(tr("the file ends too early"), in_.end()) : false;
}

bool XmlReader::read(QString* error) {
    for (;;) {
        if (!have(pos_))
            break;
        if (!(in_.at(pos_) == '<' ? markup() : text()))
            break;
    }
    if (error_.isEmpty() && !rootDone_)
        failAtEnd();
    if (error_.isEmpty() && handler_)
        handler_->finish(fileName_, &error_);
    *error = error_;
    return error_.isEmpty();
}

bool XmlReader::text() {
    const int runStart = pos_;
    // Outside the root element only white space may stand.
    const quint8 stops = open_.empty() ? quint8(~0) & ~Space : TextStop;
    for (;;) {
        const char* const from = in_.pointer(pos_);
        const char* const end = in_.pointer(in_.end());
        const char* p = from;
        if (stops == TextStop) {
            while (p < end && !is(*p, TextStop))
                ++p;
        } else {
            while (p < end && is(*p, Space))
                ++p;
        }
        pos_ += int(p - from);
        if (!have(pos_))
            return true; // the caller tells whether the file may end here
        const char c = in_.at(pos_);
        if (c == '<')
            return true;
        if (open_.empty())
            return fail(tr("text outside the root element"), pos_);
        if (is(c, Forbidden | Ef)) {
            if (!unusualByte())
                return false;
        } else if (c == '&') {
            if (!reference())
                return false;
        } else {
            // '>': XML keeps "]]>" for the end of CDATA.
            if (pos_ - 2 >= runStart && in_.at(pos_ - 1) == ']' && in_.at(pos_ - 2) == ']')
                return fail(tr("']]>' in text"), pos_);
            ++pos_;
        }
    }
}

bool XmlReader::reference() {
    int end = pos_ + 1;
    for (;;) {
        if (!need(end))
            return false;
        const char c = in_.at(end);
        if (c == ';')
            break;
        if (!is(c, NameChar) && c != '#')
            return fail(tr("'&' that starts no reference"), pos_);
        ++end;
    }
    const int length = end + 1 - pos_;
    const bool named = in_.at(pos_ + 1) != '#';
    if (!referenceValue(in_.pointer(pos_), length) &&
        !(named && externalDtd_ && length > 2 && is(in_.at(pos_ + 1), NameStart)))
        return fail(tr("an unknown reference %1").arg(QString::fromUtf8(in_.pointer(pos_), length)),
                    pos_);
    pos_ = end + 1;
    return true;
}

bool XmlReader::unusualByte() {
    const char c = in_.at(pos_);
    if (is(c, Forbidden))
        return fail(tr("a control character (0x%1)").arg(int(uchar(c)), 2, 16, QLatin1Char('0')),
                    pos_);
    if (!need(pos_ + 2))
        return false;
    if (in_.at(pos_ + 1) == '\xBF' && (in_.at(pos_ + 2) == '\xBE' || in_.at(pos_ + 2) == '\xBF'))
        return fail(tr("the character U+FFFE or U+FFFF"), pos_);
    ++pos_;
    return true;
}

bool XmlReader::startsWith(int offset, const char* s, bool* yes) {
    *yes = false;
    for (int i = 0; s[i]; ++i) {
        if (!need(offset + i))
            return false;
        if (in_.at(offset + i) != s[i])
            return true;
    }
    *yes = true;
    return true;
}

bool XmlReader::markup() {
    tagStart_ = pos_;
    if (!need(pos_ + 1))
        return false;
    const char c = in_.at(pos_ + 1);
    if (c == '/')
        return endTag();
    if (c == '?') {
        int target = 0;
        if (!name(pos_ + 2, &target))
            return false;
        if (target == pos_ + 2)
            return fail(tr("a processing instruction without a target"), pos_);
        // The target ends with white space or with the instruction.
        if (!need(target + 1))
            return false;
        if (!is(in_.at(target), Space) && (in_.at(target) != '?' || in_.at(target + 1) != '>'))
            return fail(tr("a processing instruction's target not followed by white space"),
                        target);
        if (QLatin1String(in_.pointer(pos_ + 2), target - pos_ - 2)
                .compare(QLatin1String("xml"), Qt::CaseInsensitive) != 0)
            return skipTo(pos_ + 2, "?>", tr("a processing instruction"));
        if (pos_ != start_ || in_.at(pos_ + 2) != 'x' || in_.at(pos_ + 3) != 'm' ||
            in_.at(pos_ + 4) != 'l')
            return fail(tr("an XML declaration that is not at the start"), pos_);
        return xmlDeclaration(target);
    }
    if (c != '!')
        return startTag();
    bool yes = false;
    if (!startsWith(pos_, "<!--", &yes))
        return false;
    if (yes)
        return comment();
    if (!startsWith(pos_, "<![CDATA[", &yes))
        return false;
    if (yes)
        return open_.empty() ? fail(tr("CDATA outside the root element"), pos_)
                             : skipTo(pos_ + 9, "]]>", tr("a CDATA section"));
    if (!startsWith(pos_, "<!DOCTYPE", &yes))
        return false;
    if (yes)
        return declaration();
    return fail(tr("'<!' that starts no comment, CDATA or DOCTYPE"), pos_);
}

bool XmlReader::comment() {
    // XML allows "--" only as the end.
    for (int i = pos_ + 4;; ++i) {
        for (;;) {
            if (!inside(i, tr("a comment")))
                return false;
            const char* const from = in_.pointer(i);
            const char* const end = in_.pointer(in_.end());
            const char* p = from;
            while (p < end && *p != '-' && !is(*p, Forbidden | Ef))
                ++p;
            i += int(p - from);
            if (p < end)
                break;
        }
        if (in_.at(i) != '-') {
            pos_ = i;
            if (!unusualByte())
                return false;
            continue;
        }
        if (!inside(i + 1, tr("a comment")))
            return false;
        if (in_.at(i + 1) != '-')
            continue;
        if (!inside(i + 2, tr("a comment")))
            return false;
        if (in_.at(i + 2) != '>')
            return fail(tr("'--' inside a comment"), i);
        pos_ = boundary_ = i + 3;
        return true;
    }
}

bool XmlReader::skipTo(int from, const char* terminator, const QString& what) {
    const int n = int(strlen(terminator));
    const char last = terminator[n - 1];
    for (int i = pos_;; ++i) {
        // The bytes up to the terminator's last one, quickly.
        for (;;) {
            if (!inside(i, what))
                return false;
            const char* const begin = in_.pointer(i);
            const char* const end = in_.pointer(in_.end());
            const char* p = begin;
            while (p < end && *p != last && !is(*p, Forbidden | Ef))
                ++p;
            i += int(p - begin);
            if (p < end)
                break;
        }
        if (is(in_.at(i), Forbidden | Ef)) {
            pos_ = i;
            if (!unusualByte())
                return false;
            continue;
        }
        const int first = i - (n - 1);
        if (first >= from && memcmp(in_.pointer(first), terminator, size_t(n - 1)) == 0) {
            pos_ = boundary_ = i + 1;
            return true;
        }
    }
}

bool XmlReader::declaration() {
    if (sawDoctype_ || !open_.empty() || rootDone_)
        return fail(tr("a DOCTYPE that is not before the root element"), pos_);
    sawDoctype_ = true;
    int i = pos_ + 9;
    int at = i;
    if (!skipSpace(&i) || !name(i, &i))
        return false;
    if (i == at || !is(in_.at(at), Space))
        return fail(tr("a DOCTYPE without a name"), pos_);
    at = i;
    if (!skipSpace(&i))
        return false;
    bool system = false;
    bool isPublic = false;
    if (i > at && (!startsWith(i, "SYSTEM", &system) || !startsWith(i, "PUBLIC", &isPublic)))
        return false;
    if (system || isPublic) {
        externalDtd_ = true;
        i += 6;
        const auto spaced = [&](bool* ok) {
            const int before = i;
            *ok = skipSpace(&i);
            return i > before;
        };
        bool ok = true;
        if (!spaced(&ok))
            return ok && fail(tr("a DOCTYPE whose identifier is not quoted"), i);
        if (isPublic) {
            if (!literal(&i, true))
                return false;
            if (!spaced(&ok))
                return ok && fail(tr("a DOCTYPE without a system identifier"), i);
        }
        if (!literal(&i, false) || !skipSpace(&i))
            return false;
    }
    if (in_.at(i) == '[')
        // Entities declared there could change what the text says.
        return fail(tr("internal DTD subsets are not supported"), tagStart_);
    if (in_.at(i) != '>')
        return fail(tr("'%1' in a DOCTYPE").arg(QChar::fromLatin1(in_.at(i))), i);
    pos_ = boundary_ = i + 1;
    return true;
}

// A value in quotes from *offset on, each character taken by take (which
// returns the problem's text, or an empty string); *offset ends past the
// closing quote. unquoted is the problem when there is no opening quote.
template <typename Take>
bool XmlReader::quoted(int* offset, const QString& unquoted, const Take& take) {
    const char quote = in_.at(*offset);
    if (quote != '"' && quote != '\'')
        return fail(unquoted, *offset);
    for (int i = *offset + 1;; ++i) {
        if (!need(i))
            return false;
        const char c = in_.at(i);
        if (c == quote) {
            *offset = i + 1;
            return true;
        }
        if (const QString problem = take(c); !problem.isEmpty())
            return fail(problem, i);
    }
}

bool XmlReader::literal(int* offset, bool pubid) {
    return quoted(offset, tr("an identifier that is not quoted"), [&](char c) {
        const bool publicChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || strchr(" \r\n-'()+,./:=?;!*#@$_%", c);
        // No markup or references in either identifier, as general XML readers have it.
        if (is(c, Forbidden) || (pubid && !publicChar) || c == '<' || c == '&')
            return tr("'%1' in a DOCTYPE's identifier").arg(QChar::fromLatin1(c));
        return QString();
    });
}

bool XmlReader::pseudoAttribute(int* offset, QByteArray* value) {
    if (!skipSpace(offset))
        return false;
    if (in_.at(*offset) != '=')
        return fail(tr("an XML declaration without '='"), *offset);
    ++*offset;
    if (!skipSpace(offset))
        return false;
    value->clear();
    return quoted(offset, tr("an XML declaration whose value is not quoted"), [&](char c) {
        if (!is(c, NameChar) || uchar(c) >= 0x80)
            return tr("'%1' in the XML declaration").arg(QChar::fromLatin1(c));
        value->append(c);
        return QString();
    });
}

bool XmlReader::xmlDeclaration(int offset) {
    // version, then encoding and standalone when given, in this order.
    struct Field {
        const char* name;
        bool required;
    };
    const Field fields[] = {{"version", true}, {"encoding", false}, {"standalone", false}};
    int i = offset;
    for (const Field& field : fields) {
        const int before = i;
        if (!skipSpace(&i))
            return false;
        bool yes = false;
        if (i > before && !startsWith(i, field.name, &yes))
            return false;
        if (!yes) {
            if (field.required)
                return fail(tr("an XML declaration without a version"), i);
            i = before;
            continue;
        }
        i += int(strlen(field.name));
        QByteArray value;
        if (!pseudoAttribute(&i, &value))
            return false;
        // The encoding is read and ignored: the text is taken for UTF-8.
        const bool letter = !value.isEmpty() && ((value[0] >= 'a' && value[0] <= 'z') ||
                                                 (value[0] >= 'A' && value[0] <= 'Z'));
        const bool ok = field.required                        ? value == "1.0"
                        : strcmp(field.name, "encoding") == 0 ? letter
                                                              : value == "yes" || value == "no";
        if (!ok)
            return fail(tr("%1 \"%2\" in the XML declaration")
                            .arg(QLatin1String(field.name), QString::fromLatin1(value)),
                        before);
    }
    if (!skipSpace(&i) || !need(i + 1))
        return false;
    if (in_.at(i) != '?' || in_.at(i + 1) != '>')
        return fail(tr("'%1' in the XML declaration").arg(QChar::fromLatin1(in_.at(i))), i);
    pos_ = boundary_ = i + 2;
    return true;
}

bool XmlReader::skipWhile(int* offset, quint8 classes) {
    for (;;) {
        if (!need(*offset))
            return false;
        const char* const from = in_.pointer(*offset);
        const char* const end = in_.pointer(in_.end());
        const char* p = from;
        while (p < end && is(*p, classes))
            ++p;
        *offset += int(p - from);
        if (p < end)
            return true;
    }
}

bool XmlReader::name(int offset, int* end) {
    *end = offset;
    if (!need(offset))
        return false;
    if (!is(in_.at(offset), NameStart))
        return true;
    ++*end;
    return skipWhile(end, NameChar);
}

bool XmlReader::startTag() {
    const int nameStart = pos_ + 1;
    int i = 0;
    if (!name(nameStart, &i))
        return false;
    if (i == nameStart)
        return fail(tr("'<' that starts no tag"), pos_);
    const int nameLength = i - nameStart;
    attributes_.clear();
    bool selfClosing = false;
    for (;;) {
        const int before = i;
        if (!skipSpace(&i))
            return false;
        const char c = in_.at(i);
        if (c == '>')
            break;
        if (c == '/') {
            if (!need(i + 1))
                return false;
            if (in_.at(i + 1) != '>')
                return fail(tr("'/' in a tag not followed by '>'"), i);
            selfClosing = true;
            ++i;
            break;
        }
        if (i == before)
            return fail(tr("attributes not separated by white space"), i);
        if (int(attributes_.size()) == kMaxXmlAttributes)
            return fail(tr("an element has more than %1 attributes").arg(kMaxXmlAttributes),
                        tagStart_);
        Attribute a{i, 0, 0, 0, true};
        if (!name(i, &i))
            return false;
        a.nameLength = i - a.name;
        if (a.nameLength == 0)
            return fail(tr("an attribute without a name"), i);
        if (!skipSpace(&i))
            return false;
        if (in_.at(i) != '=')
            return fail(tr("an attribute without a value"), i);
        ++i;
        if (!skipSpace(&i))
            return false;
        pos_ = i;
        if (!attributeValue(&a))
            return false;
        i = pos_;
        for (const Attribute& other : attributes_)
            if (other.nameLength == a.nameLength &&
                memcmp(in_.pointer(other.name), in_.pointer(a.name), size_t(a.nameLength)) == 0)
                return fail(tr("an attribute given twice"), a.name);
        attributes_.push_back(a);
    }
    if (!selfClosing && int(open_.size()) == kMaxXmlDepth)
        return fail(tr("elements are nested more than %1 deep").arg(kMaxXmlDepth), tagStart_);
    if (open_.empty() && rootDone_)
        return fail(tr("a second root element"), tagStart_);
    pos_ = boundary_ = i + 1;
    if (!startElement(nameStart, nameLength, i))
        return false;
    if (selfClosing) {
        endElement(tagStart_);
        rootDone_ = rootDone_ || open_.empty();
    } else {
        open_.push_back(openNames_.size());
        openNames_.append(in_.pointer(nameStart), size_t(nameLength));
    }
    return true;
}

bool XmlReader::attributeValue(Attribute* a) {
    const char quote = in_.at(pos_);
    if (quote != '"' && quote != '\'')
        return fail(tr("an attribute value without quotes"), pos_);
    a->value = ++pos_;
    for (;;) {
        for (;;) {
            if (!need(pos_))
                return false;
            const char* const from = in_.pointer(pos_);
            const char* const end = in_.pointer(in_.end());
            const char* p = from;
            while (p < end && !is(*p, ValueStop))
                ++p;
            pos_ += int(p - from);
            if (p < end)
                break;
        }
        const char c = in_.at(pos_);
        if (c == quote) {
            a->valueLength = pos_ - a->value;
            ++pos_;
            return true;
        }
        if (c == '<')
            return fail(tr("'<' in an attribute value"), pos_);
        if (is(c, Forbidden | Ef)) {
            if (!unusualByte())
                return false;
            continue;
        }
        if (c != '"' && c != '\'')
            a->plain = false;
        if (c == '&') {
            if (!reference())
                return false;
        } else {
            ++pos_;
        }
    }
}

bool XmlReader::endTag() {
    const int nameStart = pos_ + 2;
    int i = 0;
    if (!name(nameStart, &i))
        return false;
    const int nameLength = i - nameStart;
    if (nameLength == 0)
        return fail(tr("'</' that starts no end tag"), pos_);
    if (!skipSpace(&i))
        return false;
    if (in_.at(i) != '>')
        return fail(tr("an end tag not closed by '>'"), i);
    const char* closing = in_.pointer(nameStart);
    if (open_.empty())
        return fail(tr("</%1> closes no element").arg(QString::fromUtf8(closing, nameLength)),
                    pos_);
    const size_t at = open_.back();
    if (openNames_.compare(at, std::string::npos, closing, size_t(nameLength)) != 0)
        return fail(tr("</%1> closes <%2>")
                        .arg(QString::fromUtf8(closing, nameLength),
                             QString::fromStdString(openNames_.substr(at))),
                    pos_);
    openNames_.resize(at);
    open_.pop_back();
    pos_ = boundary_ = i + 1;
    endElement(tagStart_);
    rootDone_ = open_.empty();
    return true;
}

bool XmlReader::startElement(int nameStart, int nameLength, int tagEnd) {
    ++depth_;
    const QLatin1String element(in_.pointer(nameStart), nameLength);
    if (!handler_) {
        const FormatRow& row = xmlFormatForRoot(element);
        format_ = row.format;
        handler_.reset(row.makeXmlHandler(builder_));
    }
    QString problem;
    if (!handler_->startElement(in_, element, attributes_, depth_, tagEnd + 1, &problem))
        return fail(problem, tagEnd);
    return true;
}

void XmlReader::endElement(int at) {
    handler_->endElement(in_, depth_, at);
    --depth_;
}

} // namespace

QString xmlAttributeValue(const Input& in, const XmlAttribute& a) {
    return a.plain ? QString::fromUtf8(in.pointer(a.value), a.valueLength)
                   : xmlAttributeText(in.pointer(a.value), a.valueLength);
}

void setXmlNumber(Record* rom, RomField field, const Input& in, const XmlAttribute& a) {
    // White space never makes a number, escaped or not: only references
    // need decoding.
    const char* raw = in.pointer(a.value);
    int length = a.valueLength;
    QByteArray decoded;
    if (memchr(raw, '&', size_t(length))) {
        decoded = xmlAttributeText(raw, length).toUtf8();
        raw = decoded.constData();
        length = decoded.size();
    }
    if (field == RomField::Size)
        setSize(rom, raw, length);
    else if (field == RomField::Crc)
        setCrc(rom, raw, length);
    else if (field == RomField::Sha1)
        setSha1(rom, raw, length);
}

bool xmlAttributeIs(const Input& in, const XmlAttribute& a, QLatin1String name) {
    return QLatin1String(in.pointer(a.name), a.nameLength) == name;
}

bool readXml(Input& input, int start, const QString& fileName, Builder* builder, Format* format,
             QString* error) {
    XmlReader reader(input, start, fileName, builder);
    const bool ok = reader.read(error);
    *format = reader.format();
    return ok;
}

} // namespace dat
