#include "ui/console.h"

#include <QFont>
#include <QPalette>
#include <QTextBlock>
#include <QTextCursor>

Console::Console(QWidget* parent) : QTextEdit(parent) {
    setMinimumWidth(400);
    setReadOnly(true);
    QPalette p = palette();
    p.setBrush(QPalette::All, QPalette::Base, QBrush(QColor(112, 146, 190, 255)));
    setPalette(p);
    QFont font(QStringLiteral("Courier"));
    font.setPointSize(9);
    setFont(font);
}

void Console::scrollToEnd() {
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End, QTextCursor::MoveAnchor, 1);
    setTextCursor(cursor);
}

void Console::appendLine(const QString& text) {
    append(text);
    scrollToEnd();
}

void Console::appendPlainLine(const QString& text) {
    // What append() does for a plain-text message, without the guess.
    const QTextCursor current = textCursor();
    QTextCursor tail(document());
    tail.beginEditBlock();
    tail.movePosition(QTextCursor::End);
    if (!document()->isEmpty())
        tail.insertBlock(current.blockFormat(), current.charFormat());
    else
        tail.setCharFormat(current.charFormat());
    tail.insertText(text);
    tail.endEditBlock();
    scrollToEnd();
}

void Console::appendOutcome(int err, const QString& failure, const QString& success) {
    if (err == 0)
        appendPlainLine(failure);
    else if (err == 1)
        appendPlainLine(success);
    appendSeparator();
}
