// A one-line label that never widens its window: a text longer than the
// label's width shows with its middle elided, and then whole in the
// tooltip. text() gives the whole text whatever is shown.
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
};
