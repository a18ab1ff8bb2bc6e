/*
 * Reads a text DAT in one forward pass. CmpTokenizer cuts the bytes into tokens that point into
 * the caller's buffer, and CmpParser walks the top-level blocks, sending the values of game and
 * machine blocks and their rom blocks to the Builder and skipping the rest. Cancelling and
 * unterminated strings travel as token kinds, so they end the parse through the same fail path as
 * a syntax error. The first failure sets the error text, and each level then returns false up to
 * parse.
 */
#include "worker/dat_clrmamepro.h"

#include "worker/dat_builder.h"
#include "worker/dat_input.h"

#include <cstring>

namespace dat {

namespace {

// Blocks of key-value pairs: `key value`, `key "quoted value"` or
// `key ( ... )`. A quoted value ends at the next quote on the same line;
// parentheses inside it are text.
class CmpTokenizer {
  public:
    // The last two kinds are errors carried as tokens: the parser accepts neither as a key nor as
    // a value, so they end in CmpParser::fail, which picks their message.
    enum Kind { End, Open, Close, Word, String, Unterminated, Canceled };
    struct Token {
        Kind kind = End;
        const char* text = nullptr; // Word, String: the bytes, without quotes
        int length = 0;
        int line = 0;

        // A view of the bytes for comparing with keywords without a copy; like text, it holds just
        // as long as the buffer does.
        QLatin1String key() const { return QLatin1String(text, length); }
        QString value() const { return QString::fromUtf8(text, length); }
    };

    // Keeps a pointer into bytes, not a copy, so the array must outlive the tokenizer and its
    // tokens, unchanged.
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
    // Counted from start, so the caller must not skip blank lines before it, or the lines named in
    // errors would be too low.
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
        // The closing quote is searched first, then a newline in the bytes before it. There are no
        // escapes: a backslash is plain text and the next quote ends the string.
        const char* end =
            static_cast<const char*>(memchr(data_ + start + 1, '"', size_t(size_ - start - 1)));
        const char* newline = static_cast<const char*>(
            memchr(data_ + start + 1, '\n', size_t((end ? end - data_ : size_) - start - 1)));
        if (!end || newline)
            return token(Unterminated, start, start);
        // With quotes at 10 and 13, pos_ becomes 14 and the token covers 11 up to but not
        // including 13: two bytes.
        pos_ = int(end - data_) + 1;
        return token(String, start + 1, pos_ - 1);
    }
    default:
        // The first byte is none of the stopping ones, so a word has at least one byte and the
        // tokenizer moves on. A parenthesis or quote ends a word without a space: "rom(" gives a
        // word and an Open.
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
        : tokens_(bytes, start, cancel), fileName_(fileName) {}

    bool parse(Builder* builder, QString* error);

  private:
    using Token = CmpTokenizer::Token;

    // A canceled or unterminated token overrides what, so callers can pass a syntax message
    // without checking for those kinds. The false it returns lets them fail and return in one
    // statement.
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
    // Reported at the opening parenthesis, as the end of the file would say nothing about which
    // block lacks its end.
    bool notClosed(const Token& opened, const Token& name) {
        return fail(opened, tr("'%1' is not closed").arg(name.value()));
    }

    CmpTokenizer tokens_;
    QString fileName_;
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

// Counts depth instead of recursing, so deep nesting uses no stack. For "( a ( b ) )", with the
// first parenthesis already read, depth goes 1, 2, 1, 0. Parentheses in quoted values arrive
// inside String tokens and do not count.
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
            // The text can be empty because fail has its own message for both kinds.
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
            // onBlock returns false just for an error it has already recorded. An unknown block is
            // reported through known instead, with its body still unread, so it can be skipped
            // here.
            bool known = false;
            if (!onBlock(key, value, &known))
                return false;
            if (!known && !skipBlock(value, key))
                return false;
        } else {
            // A missing value is reported at the key, since the ")" or the end of the file may
            // stand lines below it; another wrong token is reported where it is.
            return fail(
                value.kind == CmpTokenizer::Close || value.kind == CmpTokenizer::End ? key : value,
                tr("'%1' has no value").arg(key.value()));
        }
    }
}

// Returns true at the end of the file between blocks; each break leads to the shared failure exit,
// with error_ set by then. Games finished before a failure remain in the builder, so the caller
// must drop it.
bool CmpParser::parse(Builder* builder, QString* error) {
    // For the body of a rom: a block nested in it is left to readBlock to skip.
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
        // The header block is skipped here like any other unknown block.
        if (head.key() != QLatin1String("game") && head.key() != QLatin1String("machine")) {
            if (!skipBlock(open, head))
                break;
            continue;
        }
        // A repeated name or serial replaces the earlier one.
        const auto gameValue = [builder](const Token& key, const Token& value) {
            if (key.key() == QLatin1String("name"))
                builder->gameName() = value.value();
            else if (key.key() == QLatin1String("serial"))
                builder->gameSerial() = value.value();
        };
        const auto romBlock = [&](const Token& key, const Token& romOpen, bool* known) {
            *known = key.key() == QLatin1String("rom");
            if (!*known)
                return true;
            // Checked before the ROM is read, so the one that would pass the limit is not stored.
            if (builder->full())
                return fail(key, tooManyRoms());
            DatEntry rom;
            const auto romValue = [&rom](const Token& k, const Token& v) {
                setRomField(&rom, romField(k.key()), v.text, v.length);
            };
            if (!readBlock(romOpen, key, romValue, noBlocks))
                return false;
            builder->addRom(std::move(rom));
            return true;
        };
        if (!readBlock(open, head, gameValue, romBlock))
            break;
        // Reached after the game's closing parenthesis, when a serial written after its ROMs has
        // been seen too.
        builder->endGame();
    }
    *error = error_;
    return false;
}

} // namespace

bool readClrmamepro(const QByteArray& bytes, int start, const QString& fileName, Builder* builder,
                    QString* error, const std::atomic<int32_t>* cancel) {
    return CmpParser(bytes, start, fileName, cancel).parse(builder, error);
}

} // namespace dat
