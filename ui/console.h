// The read-only message log of the MD and Update tabs.
//
// Messages go in as they come while they are few; a burst (more than
// kShownAtOnce in one turn of the event loop) waits for the next turn and
// goes in as one edit with one scroll. The log keeps the newest kMaxLines
// paragraphs; a line at the top counts those it no longer shows.
#pragma once

#include <QTextEdit>
#include <QTimer>
#include <optional>
#include <vector>

class Console : public QTextEdit {
  public:
    explicit Console(QWidget* parent = nullptr);

    // Paragraphs kept, the line that counts the older ones included.
    static constexpr int kMaxLines = 10000;
    // What a trim leaves, so that trims are rare.
    static constexpr int kLinesAfterTrim = 9000;
    // Messages shown as they come in one turn of the event loop; the rest
    // of a burst waits for the next turn.
    static constexpr int kShownAtOnce = 128;

    // Appends one message as a new paragraph, deciding as the toolkit does
    // whether it is HTML (it begins with a known tag, as the separator
    // "<hr><br>" does) or plain text, and scrolls to the end.
    void appendLine(const QString& text);

    // Appends one message that is always plain text: device, cartridge and
    // script texts and file names, which must never be taken for markup.
    void appendPlainLine(const QString& text);

    // A plain message that must be seen at a glance: bold white on green
    // for good news, on red for bad.
    enum class Tone { Good, Bad };
    void appendStrongLine(const QString& text, Tone tone);

    // Scrolls back, when it has gone out of view, to the last strong line
    // appended since the last call: a verdict followed by its hints and the
    // outcome stays in sight in a short log. Nothing when there is none.
    void keepStrongLineInView();

    // The next message appended is one to read from (a report's first
    // line): keepMarkedLineInView() brings it back into view when the
    // messages after it have pushed it out.
    void markNextLine();
    void keepMarkedLineInView();

    // The log's menu: everything is taken away (the line that counts
    // dropped lines too), or written to a file as plain text, one message
    // a line. False with *error when the file cannot be written.
    void clearLog();
    bool saveTo(const QString& path, QString* error) const;

    // The palette follows the desktop's: the console's own blue-grey on a
    // light one, a dark blue-grey with light text on a dark one.
    static bool darkPalette(const QPalette& palette);

    // The rule that follows every finished command.
    void appendSeparator() { appendLine(QStringLiteral("<hr><br>")); }

    // The end of a worker's run as both operation tabs show it: the outcome
    // (failure for 0, success for 1, nothing for other values) and the rule.
    void appendOutcome(int err, const QString& failure, const QString& success);

    // Three lines high at least: a small screen gives the window no more.
    QSize minimumSizeHint() const override;

    // Puts the messages that wait for the next turn in now.
    void flush();

    // What the console holds, the waiting messages included: through a
    // Console, a reader sees every message appended before it.
    QTextDocument* document() const;
    QString toPlainText() const;
    QString toHtml() const;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    enum class Kind { Auto, Plain, Good, Bad };
    struct Message {
        QString text;
        Kind kind;
    };

    void enqueue(QString text, Kind kind);
    void nextTurn();
    void insert(QTextCursor& tail, const Message& message);
    // Drops the oldest paragraphs: down to kLinesAfterTrim when there are
    // more than kMaxLines, and at least atLeast of them.
    void trim(int atLeast);
    void scrollToEnd();
    void applyPalette();

    std::vector<Message> waiting_;
    QTimer turn_;
    int shownThisTurn_ = 0;
    // Paragraphs no longer shown; the first paragraph counts them.
    long long dropped_ = 0;
    // The character format before a strong line, for the message after it.
    std::optional<QTextCharFormat> formatAfterStrong_;
    // The last strong line appended, for keepStrongLineInView.
    QTextCursor strongMark_;
    bool markNext_ = false;
    QTextCursor mark_;
    bool dark_ = false;
    bool applyingPalette_ = false;
};
