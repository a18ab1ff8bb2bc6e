#include "ui/console.h"

#include "core/shown_text.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QPalette>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace {

// The console's own background, whatever the desktop's palette.
const QColor kBase(112, 146, 190);
// Text that reads on it, also under a dark palette whose text is light.
const QColor kText(0, 0, 0);
// A strong line's own background. No text colour on the blue-grey both
// reads (4.5:1) and looks unlike the black text; white reads on these at
// 10:1, and they stand out from the blue-grey at 3:1, whatever the
// desktop's palette.
const QColor kGoodBackground(0, 76, 0);
const QColor kBadBackground(132, 16, 0);
// The same under a dark palette: a dark blue-grey, and strong lines bright
// with black text (9:1 and 6:1), 3.5:1 at least from the background.
const QColor kDarkBase(38, 52, 72);
const QColor kDarkGoodBackground(60, 200, 60);
const QColor kDarkBadBackground(240, 90, 70);
// The user state of the paragraph that counts the dropped ones.
constexpr int kNoticeState = 1;

bool isHtml(const QString& text) {
    return Qt::mightBeRichText(text);
}

// The paragraphs a message makes in the document: line breaks as
// QTextCursor::insertText makes them, or what its HTML makes.
int paragraphs(const QString& text, bool html) {
    if (html) {
        QTextDocument scratch;
        QTextCursor(&scratch).insertHtml(text);
        return scratch.blockCount();
    }
    int count = 1;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r')) {
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            ++count;
        } else if (c == QLatin1Char('\n') || c == QChar::ParagraphSeparator) {
            ++count;
        }
    }
    return count;
}

QString droppedNotice(long long count) {
    return count == 1 ? QCoreApplication::translate("Console", "(1 earlier line is not shown)")
                      : QCoreApplication::translate("Console", "(%1 earlier lines are not shown)")
                            .arg(count);
}

bool hasNotice(const QTextDocument* doc) {
    return doc->firstBlock().userState() == kNoticeState;
}

} // namespace

Console::Console(QWidget* parent) : QTextEdit(parent) {
    setMinimumWidth(400);
    setReadOnly(true);
    // A log is never undone; its undo history would only grow.
    setUndoRedoEnabled(false);
    applyPalette();
    QFont font(QStringLiteral("Courier"));
    font.setPointSize(9);
    setFont(font);
    turn_.setSingleShot(true);
    turn_.setInterval(0);
    connect(&turn_, &QTimer::timeout, this, &Console::nextTurn);
}

bool Console::darkPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

void Console::applyPalette() {
    // Our own setPalette sends a PaletteChange too.
    applyingPalette_ = true;
    const QPalette desktop = QApplication::palette(this);
    dark_ = darkPalette(desktop);
    QPalette p = desktop;
    p.setBrush(QPalette::All, QPalette::Base, QBrush(dark_ ? kDarkBase : kBase));
    p.setBrush(QPalette::All, QPalette::Text,
               QBrush(dark_ ? desktop.color(QPalette::Text) : kText));
    setPalette(p);
    applyingPalette_ = false;
}

void Console::changeEvent(QEvent* event) {
    if (!applyingPalette_ &&
        (event->type() == QEvent::ApplicationPaletteChange ||
         event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange))
        applyPalette();
    QTextEdit::changeEvent(event);
}

QSize Console::minimumSizeHint() const {
    const QMargins frame = contentsMargins();
    const int height = 3 * fontMetrics().lineSpacing() +
                       2 * int(QTextEdit::document()->documentMargin()) + frame.top() +
                       frame.bottom();
    return QSize(QTextEdit::minimumSizeHint().width(), height);
}

void Console::appendLine(const QString& text) {
    enqueue(text, Kind::Auto);
}

void Console::appendPlainLine(const QString& text) {
    enqueue(text, Kind::Plain);
}

void Console::appendStrongLine(const QString& text, Tone tone) {
    enqueue(text, tone == Tone::Good ? Kind::Good : Kind::Bad);
}

void Console::appendOutcome(int err, const QString& failure, const QString& success) {
    if (err == 0)
        appendPlainLine(failure);
    else if (err == 1)
        appendPlainLine(success);
    appendSeparator();
}

void Console::enqueue(QString text, Kind kind) {
    // Whatever a message carries from the dumper, the cartridge or a
    // script, a control character in it is shown, not obeyed.
    waiting_.push_back({shownText(text), kind});
    if (!turn_.isActive())
        turn_.start();
    if (shownThisTurn_ < kShownAtOnce) {
        ++shownThisTurn_;
        flush();
    } else if (waiting_.size() >= size_t(2 * kMaxLines)) {
        // A burst longer than the log, all in one turn: what it can show
        // goes in now, so that the waiting messages stay few.
        flush();
    }
}

void Console::nextTurn() {
    shownThisTurn_ = 0;
    flush();
}

void Console::flush() {
    if (waiting_.empty())
        return;
    std::vector<Message> batch;
    batch.swap(waiting_);
    QTextDocument* doc = QTextEdit::document();

    // Messages that a trim would take away at once are counted, not put in;
    // everything shown before them goes too.
    std::vector<int> sizes(batch.size());
    for (size_t i = 0; i < batch.size(); ++i)
        sizes[i] = paragraphs(batch[i].text, batch[i].kind == Kind::Auto && isHtml(batch[i].text));
    size_t first = batch.size();
    int newest = 0;
    while (first > 0 && newest < kLinesAfterTrim - 1)
        newest += sizes[--first];
    long long skipped = 0;
    for (size_t i = 0; i < first; ++i)
        skipped += sizes[i];
    int older = 0;
    if (skipped > 0 && !doc->isEmpty())
        older = doc->blockCount() - (hasNotice(doc) ? 1 : 0);

    QTextCursor edit(doc);
    edit.beginEditBlock();
    for (size_t i = first; i < batch.size(); ++i) {
        QTextCursor tail(doc);
        tail.movePosition(QTextCursor::End);
        insert(tail, batch[i]);
    }
    edit.endEditBlock();
    dropped_ += skipped;
    trim(older);
    scrollToEnd();
}

void Console::insert(QTextCursor& tail, const Message& message) {
    // As QTextEdit::append does: the new paragraph takes the formats of the
    // last one, those of a strong line excepted.
    const QTextCharFormat format = formatAfterStrong_ ? *formatAfterStrong_ : tail.charFormat();
    formatAfterStrong_.reset();
    if (!QTextEdit::document()->isEmpty())
        tail.insertBlock(tail.blockFormat(), format);
    else
        tail.setCharFormat(format);
    switch (message.kind) {
    case Kind::Auto:
        if (isHtml(message.text))
            tail.insertHtml(message.text);
        else
            tail.insertText(message.text);
        break;
    case Kind::Plain:
        tail.insertText(message.text);
        break;
    case Kind::Good:
    case Kind::Bad: {
        QTextCharFormat strong = format;
        strong.setFontWeight(QFont::Bold);
        const bool good = message.kind == Kind::Good;
        if (dark_) {
            strong.setForeground(QColor(Qt::black));
            strong.setBackground(good ? kDarkGoodBackground : kDarkBadBackground);
        } else {
            strong.setForeground(QColor(Qt::white));
            strong.setBackground(good ? kGoodBackground : kBadBackground);
        }
        tail.insertText(message.text, strong);
        formatAfterStrong_ = format;
        strongMark_ = QTextCursor(tail.block());
        break;
    }
    }
    if (markNext_) {
        markNext_ = false;
        mark_ = QTextCursor(tail.block());
    }
}

void Console::trim(int atLeast) {
    QTextDocument* doc = QTextEdit::document();
    // dropped_ already counts the messages of this flush that were not put
    // in; the notice is there when earlier trims dropped something.
    const bool noticeShown = hasNotice(doc);
    const int notice = noticeShown ? 1 : 0;
    const int messages = doc->blockCount() - notice;
    int remove = atLeast;
    if (doc->blockCount() > kMaxLines)
        remove = std::max(remove, messages - (kLinesAfterTrim - 1));
    if (remove <= 0 && (noticeShown || dropped_ == 0))
        return;
    remove = std::max(remove, 0);

    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    if (notice + remove > 0) {
        const QTextBlock last = doc->findBlockByNumber(notice + remove - 1);
        cursor.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    } else {
        cursor.insertBlock();
        cursor.movePosition(QTextCursor::Start);
    }
    dropped_ += remove;
    cursor.setBlockFormat(QTextBlockFormat());
    cursor.setBlockCharFormat(QTextCharFormat());
    cursor.insertText(droppedNotice(dropped_), QTextCharFormat());
    cursor.block().setUserState(kNoticeState);
    cursor.endEditBlock();
}

void Console::keepStrongLineInView() {
    flush();
    const QTextCursor mark = strongMark_;
    strongMark_ = QTextCursor();
    if (mark.isNull())
        return;
    const int top = cursorRect(mark).top();
    if (top < 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + top);
}

void Console::markNextLine() {
    markNext_ = true;
    mark_ = QTextCursor();
}

void Console::keepMarkedLineInView() {
    flush();
    const QTextCursor mark = mark_;
    mark_ = QTextCursor();
    markNext_ = false;
    if (mark.isNull())
        return;
    const int top = cursorRect(mark).top();
    if (top < 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + top);
}

void Console::clearLog() {
    waiting_.clear();
    QTextEdit::clear();
    dropped_ = 0;
    formatAfterStrong_.reset();
    strongMark_ = QTextCursor();
    mark_ = QTextCursor();
    markNext_ = false;
}

bool Console::saveTo(const QString& path, QString* error) const {
    QSaveFile file(path);
    QString text = toPlainText();
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

void Console::scrollToEnd() {
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End, QTextCursor::MoveAnchor, 1);
    setTextCursor(cursor);
}

QTextDocument* Console::document() const {
    const_cast<Console*>(this)->flush();
    return QTextEdit::document();
}

QString Console::toPlainText() const {
    const_cast<Console*>(this)->flush();
    return QTextEdit::toPlainText();
}

QString Console::toHtml() const {
    const_cast<Console*>(this)->flush();
    return QTextEdit::toHtml();
}
