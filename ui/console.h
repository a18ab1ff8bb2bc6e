// The read-only message log of the MD and Update tabs.
#pragma once

#include <QTextEdit>

class Console : public QTextEdit {
  public:
    explicit Console(QWidget* parent = nullptr);

    // Appends one message as a new paragraph, deciding as the toolkit does
    // whether it is HTML (it begins with a known tag, as the separator
    // "<hr><br>" does) or plain text, and scrolls to the end.
    void appendLine(const QString& text);

    // Appends one message that is always plain text: device, cartridge and
    // script texts and file names, which must never be taken for markup.
    void appendPlainLine(const QString& text);

    // The rule that follows every finished command.
    void appendSeparator() { appendLine(QStringLiteral("<hr><br>")); }

    // The end of a worker's run as both operation tabs show it: the outcome
    // (failure for 0, success for 1, nothing for other values) and the rule.
    void appendOutcome(int err, const QString& failure, const QString& success);

  private:
    void scrollToEnd();
};
