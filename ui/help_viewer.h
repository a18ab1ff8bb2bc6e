// F1: the manual page of roduvo in a window of its own, as `man roduvo`
// shows it. It is looked for where an installation puts it (beside the
// program's prefix), then in the build tree, then by man itself; what man
// cannot show is said, with where to read it instead.
#pragma once

#include <QDialog>
#include <QStringList>

class QTextBrowser;

class HelpViewer : public QDialog {
    Q_OBJECT
  public:
    explicit HelpViewer(QWidget* parent = nullptr);

    // Where the page may be, in the order they are tried.
    static QStringList manualCandidates();
    // The page as text (man's own formatting, 80 columns), or empty with
    // *problem when none can be shown.
    static QString manualText(QString* source, QString* problem);

    QTextBrowser* browser() const { return browser_; }
    // Where the text shown comes from.
    const QString& source() const { return source_; }

  private:
    QTextBrowser* browser_;
    QString source_;
};
