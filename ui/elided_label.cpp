#include "ui/elided_label.h"

#include <QEvent>
#include <QFontMetrics>

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setText(text);
}

void ElidedLabel::setText(const QString& text) {
    whole_ = text;
    elide();
}

QSize ElidedLabel::minimumSizeHint() const {
    const QSize label = QLabel::minimumSizeHint();
    const int ellipsis = fontMetrics().horizontalAdvance(QChar(0x2026));
    const QMargins frame = contentsMargins();
    return QSize(ellipsis + 2 * margin() + frame.left() + frame.right(), label.height());
}

QSize ElidedLabel::sizeHint() const {
    return QSize(minimumSizeHint().width(), QLabel::sizeHint().height());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        elide();
}

void ElidedLabel::elide() {
    const int room = contentsRect().width() - 2 * margin();
    const QString shown = fontMetrics().elidedText(whole_, Qt::ElideMiddle, room);
    setToolTip(shown == whole_ ? QString() : whole_);
    // Setting the same text again would end a selection the user is making.
    if (QLabel::text() != shown)
        QLabel::setText(shown);
}
