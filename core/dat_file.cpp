#include "core/dat_file.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <algorithm>
#include <cstring>

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("DatIndex", text);
}

QString canceledText() {
    return QStringLiteral("canceled");
}

bool isCanceled(const std::atomic<int32_t>* cancel) {
    return cancel && cancel->load() != 0;
}

QString invalid(const QString& file, const QString& what, int line) {
    return tr("%1 is not a valid DAT file: %2 (line %3)").arg(file, what).arg(line);
}

QString tooLarge(const QString& file) {
    return tr("%1 is too large for a DAT file (more than %2 MB)")
        .arg(file)
        .arg(DatIndex::kMaxFileBytes >> 20);
}

QString tooManyRoms() {
    return tr("it lists more than %1 ROMs").arg(DatIndex::kMaxRoms);
}

// The fields of a rom that the index keeps, named alike in both formats.
enum class RomField { Other, Name, Size, Crc, Sha1, Serial };

template <typename Key> RomField romField(const Key& key) {
    if (key == QLatin1String("name"))
        return RomField::Name;
    if (key == QLatin1String("size"))
        return RomField::Size;
    if (key == QLatin1String("crc"))
        return RomField::Crc;
    if (key == QLatin1String("sha1"))
        return RomField::Sha1;
    if (key == QLatin1String("serial"))
        return RomField::Serial;
    return RomField::Other;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Takes one field from its UTF-8 text. A size, CRC or SHA-1 that does not
// read as one counts as none.
void setRomField(DatEntry* rom, RomField field, const char* text, int length) {
    switch (field) {
    case RomField::Name:
        rom->romName = QString::fromUtf8(text, length);
        break;
    case RomField::Serial:
        rom->serial = QString::fromUtf8(text, length);
        break;
    case RomField::Size: {
        qint64 size = 0;
        bool ok = length > 0 && length <= 18;
        for (int i = 0; ok && i < length; ++i) {
            ok = text[i] >= '0' && text[i] <= '9';
            size = size * 10 + (text[i] - '0');
        }
        rom->size = ok ? size : -1;
        break;
    }
    case RomField::Crc: {
        quint32 crc = 0;
        bool ok = length > 0 && length <= 8;
        for (int i = 0; ok && i < length; ++i) {
            const int digit = hexDigit(text[i]);
            ok = digit >= 0;
            crc = crc << 4 | quint32(digit);
        }
        rom->crc = ok ? crc : 0;
        rom->hasCrc = ok;
        break;
    }
    case RomField::Sha1: {
        static const char kLower[] = "0123456789abcdef";
        rom->sha1 = QByteArray(length == 40 ? length : 0, Qt::Uninitialized);
        char* out = rom->sha1.data();
        for (int i = 0; i < rom->sha1.size(); ++i) {
            const int digit = hexDigit(text[i]);
            if (digit < 0) {
                rom->sha1.clear();
                break;
            }
            out[i] = kLower[digit];
        }
        break;
    }
    case RomField::Other:
        break;
    }
}

bool isGame(const QStringRef& element) {
    return element == QLatin1String("game") || element == QLatin1String("machine");
}

// One game's roms, kept until the game ends: its serial may come after them.
struct GameBuilder {
    QString name;
    QString serial;
    std::vector<DatEntry> roms;

    // True when one more ROM would pass the file's limit.
    bool full(const std::vector<DatEntry>& out) const {
        return out.size() + roms.size() >= size_t(DatIndex::kMaxRoms);
    }

    void finish(const QString& datFile, std::vector<DatEntry>* out) {
        if (!name.isEmpty()) {
            for (DatEntry& rom : roms) {
                rom.game = name;
                if (rom.serial.isEmpty())
                    rom.serial = serial;
                rom.datFile = datFile;
                out->push_back(std::move(rom));
            }
        }
        name.clear();
        serial.clear();
        roms.clear();
    }
};

// ---------------------------------------------------------------------------
// Logiqx XML
// ---------------------------------------------------------------------------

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
                if (++attributes_ > DatIndex::kMaxAttributes)
                    return fail(
                        tr("an element has more than %1 attributes").arg(DatIndex::kMaxAttributes),
                        tagLine_);
            } else if (c == '>') {
                if (lastInTag_ != '/' && ++depth_ > DatIndex::kMaxDepth)
                    return fail(
                        tr("elements are nested more than %1 deep").arg(DatIndex::kMaxDepth),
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

// Reads the XML from start, just after any byte order mark.
bool parseXml(const QByteArray& bytes, int start, const QString& fileName,
              std::vector<DatEntry>* out, QString* error, const std::atomic<int32_t>* cancel) {
    const QString datFile = QFileInfo(fileName).fileName();
    XmlScanner scanner;
    // Made from text, the reader decodes as UTF-8 whatever the bytes or the
    // declaration say: the scanner reads these very bytes, and in another
    // encoding (UTF-16 is guessed from "<\0") markup could hide from it.
    QXmlStreamReader xml{QString()};
    // DATs use no namespaces; resolving them costs per element and per
    // declaration in scope.
    xml.setNamespaceProcessing(false);
    GameBuilder game;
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
                    game.name = attributes.value(QLatin1String("name")).toString();
                    game.serial = attributes.value(QLatin1String("serial")).toString();
                } else if (gameDepth > 0 && name == QLatin1String("rom")) {
                    if (game.full(*out)) {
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
                    game.roms.push_back(std::move(rom));
                } else if (gameDepth > 0 && depth == gameDepth + 1 &&
                           name == QLatin1String("serial")) {
                    inSerial = true;
                    game.serial.clear();
                }
                break;
            }
            case QXmlStreamReader::Characters:
                if (inSerial)
                    game.serial += xml.text();
                break;
            case QXmlStreamReader::EndElement:
                if (depth == gameDepth) {
                    game.finish(datFile, out);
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

// ---------------------------------------------------------------------------
// clrmamepro text
// ---------------------------------------------------------------------------

// Blocks of key-value pairs: `key value`, `key "quoted value"` or
// `key ( ... )`. A quoted value ends at the next quote on the same line;
// parentheses inside it are text.
class CmpTokenizer {
  public:
    enum Kind { End, Open, Close, Word, String, Unterminated, Canceled };
    struct Token {
        Kind kind = End;
        const char* text = nullptr; // Word, String: the bytes, without quotes
        int length = 0;
        int line = 0;

        QLatin1String key() const { return QLatin1String(text, length); }
        QString value() const { return QString::fromUtf8(text, length); }
    };

    CmpTokenizer(const QByteArray& bytes, int start, const std::atomic<int32_t>* cancel)
        : data_(bytes.constData()), size_(bytes.size()), pos_(start), cancel_(cancel) {}

    Token next();

  private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    Token token(Kind kind, int start, int end) const {
        return {kind, data_ + start, end - start, line_};
    }

    const char* data_;
    int size_;
    int pos_;
    int line_ = 1;
    const std::atomic<int32_t>* cancel_;
};

CmpTokenizer::Token CmpTokenizer::next() {
    // At every token, whatever the blocks: reading the flag costs next to nothing.
    if (isCanceled(cancel_))
        return token(Canceled, pos_, pos_);
    while (pos_ < size_ && isSpace(data_[pos_])) {
        if (data_[pos_] == '\n')
            ++line_;
        ++pos_;
    }
    if (pos_ >= size_)
        return token(End, pos_, pos_);
    const int start = pos_;
    switch (data_[pos_]) {
    case '(':
        ++pos_;
        return token(Open, start, pos_);
    case ')':
        ++pos_;
        return token(Close, start, pos_);
    case '"': {
        const char* end =
            static_cast<const char*>(memchr(data_ + start + 1, '"', size_t(size_ - start - 1)));
        const char* newline = static_cast<const char*>(
            memchr(data_ + start + 1, '\n', size_t((end ? end - data_ : size_) - start - 1)));
        if (!end || newline)
            return token(Unterminated, start, start);
        pos_ = int(end - data_) + 1;
        return token(String, start + 1, pos_ - 1);
    }
    default:
        while (pos_ < size_ && !isSpace(data_[pos_]) && data_[pos_] != '(' && data_[pos_] != ')' &&
               data_[pos_] != '"')
            ++pos_;
        return token(Word, start, pos_);
    }
}

class CmpParser {
  public:
    CmpParser(const QByteArray& bytes, int start, const QString& fileName,
              const std::atomic<int32_t>* cancel)
        : tokens_(bytes, start, cancel), fileName_(fileName),
          datFile_(QFileInfo(fileName).fileName()) {}

    bool parse(std::vector<DatEntry>* out, QString* error);

  private:
    using Token = CmpTokenizer::Token;

    bool fail(const Token& at, const QString& what) {
        error_ = at.kind == CmpTokenizer::Canceled ? canceledText()
                 : at.kind == CmpTokenizer::Unterminated
                     ? invalid(fileName_, tr("unterminated string"), at.line)
                     : invalid(fileName_, what, at.line);
        return false;
    }
    static QString describe(const Token& t);
    // Reads the body of a block whose "(" has been read, up to its ")".
    // Scalar values go to onValue(key, value); a nested block to
    // onBlock(key, opened, &known), which reads it when it knows it;
    // unknown blocks are skipped.
    template <typename OnValue, typename OnBlock>
    bool readBlock(const Token& opened, const Token& name, OnValue onValue, OnBlock onBlock);
    bool skipBlock(const Token& opened, const Token& name);
    bool notClosed(const Token& opened, const Token& name) {
        return fail(opened, tr("'%1' is not closed").arg(name.value()));
    }

    CmpTokenizer tokens_;
    QString fileName_;
    QString datFile_;
    QString error_;
};

QString CmpParser::describe(const Token& t) {
    switch (t.kind) {
    case CmpTokenizer::Open:
        return QStringLiteral("'('");
    case CmpTokenizer::Close:
        return QStringLiteral("')'");
    case CmpTokenizer::String:
        return QStringLiteral("\"%1\"").arg(t.value());
    case CmpTokenizer::End:
        return tr("the end of the file");
    default:
        return QStringLiteral("'%1'").arg(t.value());
    }
}

bool CmpParser::skipBlock(const Token& opened, const Token& name) {
    int depth = 1;
    while (depth > 0) {
        const Token t = tokens_.next();
        switch (t.kind) {
        case CmpTokenizer::Open:
            ++depth;
            break;
        case CmpTokenizer::Close:
            --depth;
            break;
        case CmpTokenizer::End:
            return notClosed(opened, name);
        case CmpTokenizer::Unterminated:
        case CmpTokenizer::Canceled:
            return fail(t, QString());
        default:
            break;
        }
    }
    return true;
}

template <typename OnValue, typename OnBlock>
bool CmpParser::readBlock(const Token& opened, const Token& name, OnValue onValue,
                          OnBlock onBlock) {
    for (;;) {
        const Token key = tokens_.next();
        if (key.kind == CmpTokenizer::Close)
            return true;
        if (key.kind == CmpTokenizer::End)
            return notClosed(opened, name);
        if (key.kind != CmpTokenizer::Word)
            return fail(key, tr("expected a key, found %1").arg(describe(key)));
        const Token value = tokens_.next();
        if (value.kind == CmpTokenizer::Word || value.kind == CmpTokenizer::String) {
            onValue(key, value);
        } else if (value.kind == CmpTokenizer::Open) {
            bool known = false;
            if (!onBlock(key, value, &known))
                return false;
            if (!known && !skipBlock(value, key))
                return false;
        } else {
            return fail(
                value.kind == CmpTokenizer::Close || value.kind == CmpTokenizer::End ? key : value,
                tr("'%1' has no value").arg(key.value()));
        }
    }
}

bool CmpParser::parse(std::vector<DatEntry>* out, QString* error) {
    const auto noBlocks = [](const Token&, const Token&, bool* known) {
        *known = false;
        return true;
    };
    for (;;) {
        const Token head = tokens_.next();
        if (head.kind == CmpTokenizer::End)
            return true;
        if (head.kind != CmpTokenizer::Word) {
            fail(head, tr("expected a block name, found %1").arg(describe(head)));
            break;
        }
        const Token open = tokens_.next();
        if (open.kind != CmpTokenizer::Open) {
            fail(open.kind == CmpTokenizer::End ? head : open,
                 tr("expected '(' after '%1'").arg(head.value()));
            break;
        }
        if (head.key() != QLatin1String("game") && head.key() != QLatin1String("machine")) {
            if (!skipBlock(open, head))
                break;
            continue;
        }
        GameBuilder game;
        const auto gameValue = [&game](const Token& key, const Token& value) {
            if (key.key() == QLatin1String("name"))
                game.name = value.value();
            else if (key.key() == QLatin1String("serial"))
                game.serial = value.value();
        };
        const auto romBlock = [&](const Token& key, const Token& romOpen, bool* known) {
            *known = key.key() == QLatin1String("rom");
            if (!*known)
                return true;
            if (game.full(*out))
                return fail(key, tooManyRoms());
            DatEntry rom;
            const auto romValue = [&rom](const Token& k, const Token& v) {
                setRomField(&rom, romField(k.key()), v.text, v.length);
            };
            if (!readBlock(romOpen, key, romValue, noBlocks))
                return false;
            game.roms.push_back(std::move(rom));
            return true;
        };
        if (!readBlock(open, head, gameValue, romBlock))
            break;
        game.finish(datFile_, out);
    }
    *error = error_;
    return false;
}

// What the first significant token says the file is.
enum class DatFormat { Empty, Xml, Clrmamepro, Unknown };

DatFormat detectFormat(const QByteArray& bytes, int* start) {
    const char* d = bytes.constData();
    const int size = bytes.size();
    int i = size >= 3 && bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    *start = i;
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < size && isSpace(d[i]))
        ++i;
    if (i >= size)
        return DatFormat::Empty;
    if (d[i] == '<')
        return DatFormat::Xml;
    const int word = i;
    while (i < size && !isSpace(d[i]) && d[i] != '(' && d[i] != ')' && d[i] != '"' && d[i] != '<')
        ++i;
    if (i == word)
        return DatFormat::Unknown;
    while (i < size && isSpace(d[i]))
        ++i;
    return i < size && d[i] == '(' ? DatFormat::Clrmamepro : DatFormat::Unknown;
}

// ---------------------------------------------------------------------------
// Serials
// ---------------------------------------------------------------------------

QString withoutSpaces(const QString& s) {
    QString out = s;
    out.remove(QLatin1Char(' '));
    return out;
}

bool isAsciiLetter(QChar c) {
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

// A serial as DATs usually give it: no type ("GM "), no spaces. Some DATs
// copy the header's field whole; they get the same treatment.
QString serialKey(const QString& serial) {
    const bool typed = serial.size() >= 3 && isAsciiLetter(serial[0]) && isAsciiLetter(serial[1]) &&
                       serial[2] == QLatin1Char(' ');
    return withoutSpaces(typed ? serial.mid(3) : serial);
}

// Ends in "-NN", the header's revision.
bool hasRevision(const QString& key) {
    const auto digit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    const int n = key.size();
    return n >= 3 && key[n - 3] == QLatin1Char('-') && digit(key[n - 2]) && digit(key[n - 1]);
}

} // namespace

bool serialsMatch(const QString& headerSerial, const QString& datSerial) {
    const QString header = serialKey(headerSerial);
    const QString dat = serialKey(datSerial);
    if (header.isEmpty() || dat.isEmpty())
        return false;
    if (header == dat)
        return true;
    return !hasRevision(dat) && hasRevision(header) && header.chopped(3) == dat;
}

// ---------------------------------------------------------------------------
// DatIndex
// ---------------------------------------------------------------------------

bool DatIndex::load(const QString& path, QString* error, const std::atomic<int32_t>* cancel) {
    if (isCanceled(cancel)) {
        *error = canceledText();
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = tr("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    if (file.size() > kMaxFileBytes) {
        *error = tooLarge(path);
        return false;
    }
    // In pieces, for the cancel flag, and never past the limit: the size
    // above says nothing of pipes and devices, nor of a file still growing.
    // One byte more than the size, to see the end without growing.
    constexpr qint64 kReadPieceBytes = 4 << 20;
    QByteArray bytes(int(file.size() + 1), Qt::Uninitialized);
    int have = 0;
    for (;;) {
        if (isCanceled(cancel)) {
            *error = canceledText();
            return false;
        }
        if (have == bytes.size()) {
            if (have > kMaxFileBytes) {
                *error = tooLarge(path);
                return false;
            }
            bytes.resize(int(std::min(kMaxFileBytes + 1, std::max<qint64>(2 * have, 1 << 16))));
        }
        const qint64 got =
            file.read(bytes.data() + have, std::min<qint64>(kReadPieceBytes, bytes.size() - have));
        if (got < 0) {
            *error = tr("cannot read %1: %2").arg(path, file.errorString());
            return false;
        }
        if (got == 0)
            break;
        have += int(got);
    }
    bytes.resize(have);
    return loadData(bytes, path, error, cancel);
}

bool DatIndex::loadData(const QByteArray& bytes, const QString& fileName, QString* error,
                        const std::atomic<int32_t>* cancel) {
    if (isCanceled(cancel)) {
        *error = canceledText();
        return false;
    }
    if (bytes.size() > kMaxFileBytes) {
        *error = tooLarge(fileName);
        return false;
    }
    std::vector<DatEntry> loaded;
    int start = 0;
    bool ok = false;
    switch (detectFormat(bytes, &start)) {
    case DatFormat::Empty:
        *error = tr("%1 is not a DAT file: it is empty").arg(fileName);
        return false;
    case DatFormat::Unknown:
        *error = tr("%1 is not a DAT file: it is neither XML nor clrmamepro text").arg(fileName);
        return false;
    case DatFormat::Xml:
        ok = parseXml(bytes, start, fileName, &loaded, error, cancel);
        break;
    case DatFormat::Clrmamepro:
        ok = CmpParser(bytes, start, fileName, cancel).parse(&loaded, error);
        break;
    }
    if (!ok)
        return false;
    // A flag set during the last piece still counts: nothing half-done.
    if (isCanceled(cancel)) {
        *error = canceledText();
        return false;
    }

    entries_.reserve(entries_.size() + loaded.size());
    for (DatEntry& entry : loaded) {
        const int at = int(entries_.size());
        if (!entry.sha1.isEmpty()) {
            if (!bySha1_.contains(entry.sha1))
                bySha1_.insert(entry.sha1, at);
        } else if (entry.hasCrc && entry.size >= 0) {
            const QPair<quint32, qint64> key(entry.crc, entry.size);
            if (!byCrcSize_.contains(key))
                byCrcSize_.insert(key, at);
        }
        const QString serial = serialKey(entry.serial);
        if (!serial.isEmpty())
            bySerial_[serial].append(at);
        entries_.push_back(std::move(entry));
    }
    return true;
}

const DatEntry* DatIndex::match(const QByteArray& sha1Hex, uint32_t crc, qint64 size) const {
    const auto bySha1 = bySha1_.constFind(sha1Hex.toLower());
    if (bySha1 != bySha1_.cend())
        return &entries_[size_t(bySha1.value())];
    const auto byCrc = byCrcSize_.constFind(qMakePair(quint32(crc), size));
    if (byCrc != byCrcSize_.cend())
        return &entries_[size_t(byCrc.value())];
    return nullptr;
}

QVector<const DatEntry*> DatIndex::entriesForSerial(const QString& headerSerial) const {
    // The index is keyed by serialKey of the DAT's serial: the header's is
    // looked up as it is and, where the DAT has no revision, without its own.
    const QString key = serialKey(headerSerial);
    if (key.isEmpty())
        return {};
    QVector<int> found = bySerial_.value(key);
    if (hasRevision(key)) {
        const QString bare = key.chopped(3);
        if (!bare.isEmpty() && !hasRevision(bare))
            found += bySerial_.value(bare);
    }
    std::sort(found.begin(), found.end());
    QVector<const DatEntry*> entries;
    entries.reserve(found.size());
    for (const int at : found)
        entries << &entries_[size_t(at)];
    return entries;
}

QStringList DatIndex::findDats(const QStringList& folders) {
    QStringList found;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        for (const QString& name :
             dir.entryList({QStringLiteral("*.dat")}, QDir::Files, QDir::Name))
            found << dir.filePath(name);
    }
    return found;
}

// ---------------------------------------------------------------------------
// DatLibrary
// ---------------------------------------------------------------------------

DatLibrary::FileStamp DatLibrary::stamp(const QString& path) {
    const QFileInfo info(path);
    FileStamp s;
    s.path = path;
    s.exists = info.exists();
    if (s.exists) {
        s.size = info.size();
        s.modified = info.lastModified().toMSecsSinceEpoch();
    }
    return s;
}

std::shared_ptr<const DatIndex> DatLibrary::index(const QStringList& files, QStringList* problems,
                                                  const std::atomic<int32_t>* cancel) {
    // One load at a time: a second caller waits and then shares its result.
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<FileStamp> stamps;
    stamps.reserve(size_t(files.size()));
    for (const QString& file : files)
        stamps.push_back(stamp(file));
    if (index_ && stamps == stamps_) {
        if (problems)
            *problems = problems_;
        return index_;
    }

    auto index = std::make_shared<DatIndex>();
    QStringList failed;
    for (const QString& file : files) {
        QString problem;
        if (index->load(file, &problem, cancel))
            continue;
        if (isCanceled(cancel)) {
            if (problems)
                *problems = QStringList{canceledText()};
            return nullptr;
        }
        failed << problem;
    }
    // Stamped before loading: a file that changes meanwhile loads again next time.
    stamps_ = std::move(stamps);
    index_ = std::move(index);
    problems_ = failed;
    if (problems)
        *problems = failed;
    return index_;
}

DatLibrary& DatLibrary::shared() {
    static DatLibrary library;
    return library;
}
