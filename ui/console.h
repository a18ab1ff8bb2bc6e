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

private:
    void scrollToEnd();
};
