#include "worker/dat_xml.h"

#include "worker/dat_builder.h"
#include "worker/dat_input.h"

#include <QXmlStreamReader>
#include <algorithm>
#include <cstring>

namespace dat {

namespace {

bool isGame(const QStringRef& element) {
    return element == QLatin1String("game") || element == QLatin1String("machine");
}

// A linear pass over the bytes of an XML DAT, always ahead of
// QXmlStreamReader. It refuses an element with too many attributes (the
// reader's cost grows with their square) or nested too deep (its memory
// grows with depth) before the reader sees it, and it finds where the text
// may be cut for the reader: just after markup has ended, since the reader
// scans an unfinished comment or tag again for every piece it is given. So
// that no piece grows without end, markup must end every kMaxRunBytes.
// It follows XML's lexical rules as far as they decide where markup is;
// where it stops following them the reader has already failed.
class XmlScanner {
  public:
    static constexpr int kMaxRunBytes = 1 << 20;

    // Scans bytes [from, to) of data, the whole text, whose bytes before
    // from have been scanned already. False when a limit is passed
    // (problem(), line()).
    bool scan(const char* data, int from, int to);
    // Where the reader may be fed up to: just after the last markup that ended.
    int boundary() const { return boundary_; }
    const QString& problem() const { return problem_; }
    int line() const { return problemLine_; }

  private:
    enum State {
        Text,
        Open,
        Bang,
        Comment,
        Cdata,
        Pi,
        Declaration,
        DeclarationQuote,
        Tag,
        TagQuote,
        EndTag
    };
    bool fail(const QString& what, int line) {
        problem_ = what;
        problemLine_ = line;
        return false;
    }
    void endMarkup(int next) {
        state_ = Text;
        boundary_ = next;
        boundaryLine_ = line_;
    }
    // The position of c in [i, to), or to; counts the lines passed.
    int skipTo(const char* data, int i, int to, char c) {
        const void* hit = memchr(data + i, c, size_t(to - i));
        const int at = hit ? int(static_cast<const char*>(hit) - data) : to;
        line_ += int(std::count(data + i, data + at, '\n'));
        return at;
    }
    bool declaration(char c, int i);

    State state_ = Text;
    int line_ = 1;
    int tagLine_ = 1;
    int markupStart_ = 0; // just after "<!--", "<![CDATA[" or "<?"
    int attributes_ = 0;
    int depth_ = 0;
    char quote_ = 0;
    char lastInTag_ = 0; // the tag's last character outside quotes ('/' for <a/>)
    QByteArray bang_;    // what follows "<!" until it tells comment, CDATA or declaration
    int boundary_ = 0;
    int boundaryLine_ = 1;
    QString problem_;
    int problemLine_ = 0;
};

// One byte of a declaration (DOCTYPE) outside its quoted literals.
bool XmlScanner::declaration(char c, int i) {
    if (c == '"' || c == '\'') {
        quote_ = c;
        state_ = DeclarationQuote;
    } else if (c == '[') {
        // Entities declared there could smuggle markup past this scan.
        return fail(tr("internal DTD subsets are not supported"), tagLine_);
    } else if (c == '>') {
        endMarkup(i + 1);
    }
    return true;
}

bool XmlScanner::scan(const char* data, int from, int to) {
    static const QByteArray kComment("--");
    static const QByteArray kCdata("[CDATA[");
    int i = from;
    while (i < to) {
        switch (state_) {
        // The states that wait for one byte skip to it.
        case Text:
            i = skipTo(data, i, to, '<');
            if (i < to) {
                state_ = Open;
                tagLine_ = line_;
                ++i;
            }
            continue;
        case TagQuote:
        case DeclarationQuote:
            i = skipTo(data, i, to, quote_);
            if (i < to) {
                state_ = state_ == TagQuote ? Tag : Declaration;
                lastInTag_ = quote_;
                ++i;
            }
            continue;
        case Comment:
        case Cdata:
        case Pi:
        case EndTag:
            i = skipTo(data, i, to, '>');
            if (i < to) {
                const char closer = state_ == Comment ? '-' : state_ == Cdata ? ']' : '?';
                const int closers = state_ == Pi ? 1 : 2;
                bool closed = true;
                if (state_ != EndTag) {
                    for (int k = 1; k <= closers; ++k)
                        closed = closed && i - k >= markupStart_ && data[i - k] == closer;
                } else {
                    depth_ = std::max(0, depth_ - 1);
                }
                if (closed)
                    endMarkup(i + 1);
                ++i;
            }
            continue;
        default:
            break;
        }

        const char c = data[i];
        if (c == '\n')
            ++line_;
        switch (state_) {
        case Open:
            if (c == '!') {
                state_ = Bang;
                bang_.clear();
            } else if (c == '?') {
                state_ = Pi;
                markupStart_ = i + 1;
            } else if (c == '/') {
                state_ = EndTag;
            } else {
                state_ = Tag;
                attributes_ = 0;
                lastInTag_ = c;
                if (c == '>')
                    endMarkup(i + 1); // "<>": the reader fails on it
            }
            break;
        case Bang:
            bang_ += c;
            if (bang_ == kComment) {
                state_ = Comment;
                markupStart_ = i + 1;
            } else if (bang_ == kCdata) {
                state_ = Cdata;
                markupStart_ = i + 1;
            } else if (!kComment.startsWith(bang_) && !kCdata.startsWith(bang_)) {
                // A declaration: read again what was held back.
                state_ = Declaration;
                for (const char held : bang_) {
                    if (state_ == DeclarationQuote) {
                        if (held == quote_)
                            state_ = Declaration;
                    } else if (state_ == Declaration && !declaration(held, i)) {
                        return false;
                    }
                }
            }
            break;
        case Declaration:
            if (!declaration(c, i))
                return false;
            break;
        case Tag:
            if (c == '"' || c == '\'') {
                quote_ = c;
                state_ = TagQuote;
                if (++attributes_ > kMaxXmlAttributes)
                    return fail(tr("an element has more than %1 attributes").arg(kMaxXmlAttributes),
                                tagLine_);
            } else if (c == '>') {
                if (lastInTag_ != '/' && ++depth_ > kMaxXmlDepth)
                    return fail(tr("elements are nested more than %1 deep").arg(kMaxXmlDepth),
                                tagLine_);
                endMarkup(i + 1);
            } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                lastInTag_ = c;
            }
            break;
        default:
            break;
        }
        ++i;
    }
    if (to - boundary_ > kMaxRunBytes)
        return fail(tr("a tag, comment or text is longer than %1 MB").arg(kMaxRunBytes >> 20),
                    boundaryLine_);
    return true;
}

// The reader is given the text in pieces of about this size, with the
// cancel flag checked between them.
constexpr int kXmlPieceBytes = 64 * 1024;

} // namespace

bool readXml(const QByteArray& bytes, int start, const QString& fileName, Builder* builder,
             QString* error, const std::atomic<int32_t>* cancel) {
    XmlScanner scanner;
    // Made from text, the reader decodes as UTF-8 whatever the bytes or the
    // declaration say: the scanner reads these very bytes, and in another
    // encoding (UTF-16 is guessed from "<\0") markup could hide from it.
    QXmlStreamReader xml{QString()};
    // DATs use no namespaces; resolving them costs per element and per
    // declaration in scope.
    xml.setNamespaceProcessing(false);
    bool sawDatafile = false;
    int depth = 0;
    int gameDepth = -1;    // depth of the open game element, -1 outside one
    bool inSerial = false; // inside a <serial> child of the game
    int fed = start;
    int scanned = start;
    const int total = bytes.size();
    do {
        if (isCanceled(cancel)) {
            *error = canceledText();
            return false;
        }
        const int end = std::min(total, scanned + kXmlPieceBytes);
        if (!scanner.scan(bytes.constData(), scanned, end)) {
            *error = invalid(fileName, scanner.problem(), scanner.line());
            return false;
        }
        scanned = end;
        const int safe = scanned == total ? total : scanner.boundary();
        if (safe <= fed)
            continue;
        xml.addData(QString::fromUtf8(bytes.constData() + fed, safe - fed));
        fed = safe;
        while (!xml.atEnd()) {
            switch (xml.readNext()) {
            case QXmlStreamReader::StartElement: {
                ++depth;
                const QStringRef name = xml.name();
                if (name == QLatin1String("datafile")) {
                    sawDatafile = true;
                } else if (gameDepth < 0 && isGame(name)) {
                    gameDepth = depth;
                    const QXmlStreamAttributes attributes = xml.attributes();
                    builder->gameName() = attributes.value(QLatin1String("name")).toString();
                    builder->gameSerial() = attributes.value(QLatin1String("serial")).toString();
                } else if (gameDepth > 0 && name == QLatin1String("rom")) {
                    if (builder->full()) {
                        *error = invalid(fileName, tooManyRoms(), int(xml.lineNumber()));
                        return false;
                    }
                    DatEntry rom;
                    for (const QXmlStreamAttribute& a : xml.attributes()) {
                        const RomField field = romField(a.name());
                        if (field != RomField::Other) {
                            const QByteArray value = a.value().toUtf8();
                            setRomField(&rom, field, value.constData(), value.size());
                        }
                    }
                    builder->addRom(std::move(rom));
                } else if (gameDepth > 0 && depth == gameDepth + 1 &&
                           name == QLatin1String("serial")) {
                    inSerial = true;
                    builder->gameSerial().clear();
                }
                break;
            }
            case QXmlStreamReader::Characters:
                if (inSerial)
                    builder->gameSerial() += xml.text();
                break;
            case QXmlStreamReader::EndElement:
                if (depth == gameDepth) {
                    builder->endGame();
                    gameDepth = -1;
                }
                inSerial = false;
                --depth;
                break;
            default:
                break;
            }
        }
        if (xml.hasError() && xml.error() != QXmlStreamReader::PrematureEndOfDocumentError)
            break;
    } while (scanned < total);

    if (xml.hasError() || fed < total) {
        *error = invalid(fileName, xml.errorString(), int(xml.lineNumber()));
        return false;
    }
    if (!sawDatafile) {
        *error = tr("%1 is not a DAT file: it has no <datafile> element").arg(fileName);
        return false;
    }
    return true;
}

} // namespace dat
