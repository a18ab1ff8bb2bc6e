#include "ui/elided_label.h"

#include <QEvent>
#include <QFontMetrics>

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setText(text);
}

void ElidedLabel::setText(const QString& text) {
    setText(text, 0, 0);
}

void ElidedLabel::setText(const QString& text, int start, int length) {
    whole_ = text;
    spanStart_ = qBound(0, start, int(text.size()));
    spanLength_ = qBound(0, length, int(text.size()) - spanStart_);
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
    const QFontMetrics metrics = fontMetrics();
    QString shown = whole_;
    if (metrics.horizontalAdvance(whole_) > room) {
        const QString before = whole_.left(spanStart_);
        const QString after = whole_.mid(spanStart_ + spanLength_);
        const int spanRoom =
            room - metrics.horizontalAdvance(before) - metrics.horizontalAdvance(after);
        const int ellipsis = metrics.horizontalAdvance(QChar(0x2026));
        if (spanLength_ > 0 && spanRoom >= 4 * ellipsis)
            shown =
                before +
                metrics.elidedText(whole_.mid(spanStart_, spanLength_), Qt::ElideMiddle, spanRoom) +
                after;
        else
            shown = metrics.elidedText(whole_, Qt::ElideRight, room);
    }
    setToolTip(shown == whole_ ? QString() : whole_);
    // Setting the same text again would end a selection the user is making.
    if (QLabel::text() != shown)
        QLabel::setText(shown);
}
