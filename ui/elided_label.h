// A one-line label that never widens its window: a text longer than the
// label's width is elided, and then shown whole in the tooltip. A text may
// name a span of it (a deep folder) that gives way first, elided in its
// middle; the rest gives way at its end, so that the text's beginning (what
// the line is about) stays in view. text() gives the whole text whatever is
// shown.
#pragma once

#include <QLabel>

class ElidedLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    // These hide QLabel's own: through an ElidedLabel they take and give
    // the whole text; QLabel::text() is what is shown.
    void setText(const QString& text);
    // The text, of which length characters from start give way first.
    void setText(const QString& text, int start, int length);
    QString text() const { return whole_; }

    // As wide as an ellipsis: the window, not the text, sets the width.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void elide();

    QString whole_;
    int spanStart_ = 0;
    int spanLength_ = 0;
};
