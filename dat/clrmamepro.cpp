#include "dat/clrmamepro.h"

#include "dat/builder.h"
#include "dat/input.h"

#include <cstring>

namespace dat {

namespace {

// Blocks of key-value pairs: `key value`, `key "quoted value"` or
// `key ( ... )`. A quoted value ends at the next quote on the same line;
// parentheses inside it are text.
class CmpTokenizer {
  public:
    // Failed: the input failed (read error, too large, canceled).
    enum Kind { End, Open, Close, Word, String, Unterminated, Canceled, Failed };
    struct Token {
        Kind kind = End;
        int offset = 0; // Word, String: where the bytes are, without quotes
        int length = 0;
        int line = 0;
    };

    CmpTokenizer(Input& in, int start, const std::atomic<int32_t>* cancel)
        : in_(in), pos_(start), keep_(start), cancel_(cancel) {}

    Token next();
    // The tokens read so far are no longer needed: their bytes may go.
    void release() { keep_ = pos_; }

    QLatin1String key(const Token& t) const {
        return QLatin1String(in_.pointer(t.offset), t.length);
    }
    QString value(const Token& t) const { return clrmameproText(in_.pointer(t.offset), t.length); }
    const char* bytes(const Token& t) const { return in_.pointer(t.offset); }
    const Input& input() const { return in_; }

  private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool endsWord(char c) { return isSpace(c) || c == '(' || c == ')' || c == '"'; }
    Token token(Kind kind, int start, int end) const { return {kind, start, end - start, line_}; }
    // The byte at offset is there, after reading more as needed.
    bool have(int offset) {
        while (offset >= in_.end())
            if (!in_.more(keep_))
                return false;
        return true;
    }
    Token atEnd() const { return token(in_.failed() ? Failed : End, pos_, pos_); }

    Input& in_;
    int pos_;
    int keep_;
    int line_ = 1;
    const std::atomic<int32_t>* cancel_;
};

CmpTokenizer::Token CmpTokenizer::next() {
    // At every token, whatever the blocks: reading the flag costs next to nothing.
    if (isCanceled(cancel_))
        return token(Canceled, pos_, pos_);
    for (;; ++pos_) {
        if (!have(pos_))
            return atEnd();
        const char c = in_.at(pos_);
        if (!isSpace(c))
            break;
        if (c == '\n')
            ++line_;
    }
    const int start = pos_;
    switch (in_.at(pos_)) {
    case '(':
        ++pos_;
        return token(Open, start, pos_);
    case ')':
        ++pos_;
        return token(Close, start, pos_);
    case '"':
        for (int i = start + 1;;) {
            if (!have(i))
                return in_.failed() ? atEnd() : token(Unterminated, start, start);
            const char* const from = in_.pointer(i);
            const char* const end = in_.pointer(in_.end());
            const char* p = from;
            while (p < end && *p != '"' && *p != '\n')
                ++p;
            i += int(p - from);
            if (p == end)
                continue;
            if (*p == '\n')
                return token(Unterminated, start, start);
            pos_ = i + 1;
            return token(String, start + 1, i);
        }
    default:
        for (;;) {
            const char* const from = in_.pointer(pos_);
            const char* const end = in_.pointer(in_.end());
            const char* p = from;
            while (p < end && !endsWord(*p))
                ++p;
            pos_ += int(p - from);
            if (p < end || !have(pos_))
                break;
        }
        if (in_.failed())
            return atEnd();
        return token(Word, start, pos_);
    }
}

class CmpParser {
  public:
    CmpParser(Input& in, int start, const QString& fileName, const std::atomic<int32_t>* cancel)
        : tokens_(in, start, cancel), fileName_(fileName) {}

    bool parse(Builder* builder, QString* error);

  private:
    using Token = CmpTokenizer::Token;

    bool fail(const Token& at, const QString& what) {
        error_ = at.kind == CmpTokenizer::Canceled ? canceledText()
                 : at.kind == CmpTokenizer::Failed ? tokens_.input().error()
                 : at.kind == CmpTokenizer::Unterminated
                     ? invalid(fileName_, tr("unterminated string"), at.line)
                     : invalid(fileName_, what, at.line);
        return false;
    }
    QString describe(const Token& t) const;
    // A block's name, for telling it is not closed when its bytes are gone.
    QString blockName(const Token& t) const;
    // Reads the body of a block whose "(" has been read, up to its ")".
    // Scalar values go to onValue(key, value); a nested block to
    // onBlock(key, opened, &known), which reads it when it knows it;
    // unknown blocks are skipped.
    template <typename OnValue, typename OnBlock>
    bool readBlock(const Token& opened, const QString& name, OnValue onValue, OnBlock onBlock);
    bool skipBlock(const Token& opened, const QString& name);
    bool notClosed(const Token& opened, const QString& name) {
        return fail(opened, tr("'%1' is not closed").arg(name));
    }

    CmpTokenizer tokens_;
    QString fileName_;
    QString error_;
};

QString CmpParser::describe(const Token& t) const {
    switch (t.kind) {
    case CmpTokenizer::Open:
        return QStringLiteral("'('");
    case CmpTokenizer::Close:
        return QStringLiteral("')'");
    case CmpTokenizer::String:
        return QStringLiteral("\"%1\"").arg(tokens_.value(t));
    case CmpTokenizer::End:
        return tr("the end of the file");
    default:
        return QStringLiteral("'%1'").arg(tokens_.value(t));
    }
}

QString CmpParser::blockName(const Token& t) const {
    for (const QString& known :
         {QStringLiteral("game"), QStringLiteral("machine"), QStringLiteral("rom")})
        if (tokens_.key(t) == known)
            return known;
    return tokens_.value(t);
}

bool CmpParser::skipBlock(const Token& opened, const QString& name) {
    int depth = 1;
    while (depth > 0) {
        tokens_.release();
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
        case CmpTokenizer::Failed:
            return fail(t, QString());
        default:
            break;
        }
    }
    return true;
}

template <typename OnValue, typename OnBlock>
bool CmpParser::readBlock(const Token& opened, const QString& name, OnValue onValue,
                          OnBlock onBlock) {
    for (;;) {
        tokens_.release();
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
            if (!known && !skipBlock(value, blockName(key)))
                return false;
        } else {
            return fail(
                value.kind == CmpTokenizer::Close || value.kind == CmpTokenizer::End ? key : value,
                tr("'%1' has no value").arg(tokens_.value(key)));
        }
    }
}

bool CmpParser::parse(Builder* builder, QString* error) {
    const auto noBlocks = [](const Token&, const Token&, bool* known) {
        *known = false;
        return true;
    };
    for (;;) {
        tokens_.release();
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
                 tr("expected '(' after '%1'").arg(tokens_.value(head)));
            break;
        }
        const QString name = blockName(head);
        if (name != QLatin1String("game") && name != QLatin1String("machine")) {
            if (!skipBlock(open, name))
                break;
            continue;
        }
        builder->startGame();
        const auto text = [](const Token& t) { return Text{quint32(t.offset), quint32(t.length)}; };
        const auto gameValue = [&](const Token& key, const Token& value) {
            if (tokens_.key(key) == QLatin1String("name"))
                builder->setGameName(text(value));
            else if (tokens_.key(key) == QLatin1String("serial"))
                builder->setGameSerial(makeSerial(text(value), tokens_.bytes(value), value.length));
        };
        const auto romBlock = [&](const Token& key, const Token& romOpen, bool* known) {
            *known = tokens_.key(key) == QLatin1String("rom");
            if (!*known)
                return true;
            if (builder->full())
                return fail(key, tooManyRoms());
            Record rom;
            Serial serial;
            const auto romValue = [&](const Token& k, const Token& v) {
                const char* bytes = tokens_.bytes(v);
                switch (romField(tokens_.key(k))) {
                case RomField::Name:
                    rom.rom = text(v);
                    break;
                case RomField::Size:
                    setSize(&rom, bytes, v.length);
                    break;
                case RomField::Crc:
                    setCrc(&rom, bytes, v.length);
                    break;
                case RomField::Sha1:
                    setSha1(&rom, bytes, v.length);
                    break;
                case RomField::Serial:
                    serial = makeSerial(text(v), bytes, v.length);
                    break;
                case RomField::Other:
                    break;
                }
            };
            if (!readBlock(romOpen, QStringLiteral("rom"), romValue, noBlocks))
                return false;
            builder->addRom(rom, serial);
            return true;
        };
        if (!readBlock(open, name, gameValue, romBlock))
            break;
        builder->endGame();
    }
    *error = error_;
    return false;
}

} // namespace

bool readClrmamepro(Input& input, int start, const QString& fileName, Builder* builder,
                    QString* error) {
    return CmpParser(input, start, fileName, input.cancelFlag()).parse(builder, error);
}

QString clrmameproText(const char* raw, int length) {
    return QString::fromUtf8(raw, length);
}

} // namespace dat
