#include "ui/help_viewer.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

constexpr int kManWaitMs = 10000;

// man's output of one page, plain (man drops its bold and underline when
// its output is no terminal); empty when it fails.
QString runMan(const QStringList& arguments) {
    QProcess man;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    env.insert(QStringLiteral("MANPAGER"), QStringLiteral("cat"));
    env.insert(QStringLiteral("PAGER"), QStringLiteral("cat"));
    env.remove(QStringLiteral("MAN_KEEP_FORMATTING"));
    man.setProcessEnvironment(env);
    man.start(QStringLiteral("man"), arguments);
    if (!man.waitForFinished(kManWaitMs)) {
        man.kill();
        man.waitForFinished();
        return {};
    }
    if (man.exitStatus() != QProcess::NormalExit || man.exitCode() != 0)
        return {};
    QString text = QString::fromLocal8Bit(man.readAllStandardOutput());
    // Overstrikes, should a man keep them: "X\bX" is a bold X.
    text.remove(QRegularExpression(QStringLiteral(".\\x08")));
    return text;
}

} // namespace

QStringList HelpViewer::manualCandidates() {
    const QString dir = QCoreApplication::applicationDirPath();
    return {dir + QStringLiteral("/../share/man/man1/roduvo.1.gz"),
            dir + QStringLiteral("/../share/man/man1/roduvo.1"),
            dir + QStringLiteral("/dist/roduvo.1"), dir + QStringLiteral("/../dist/roduvo.1")};
}

QString HelpViewer::manualText(QString* source, QString* problem) {
    for (const QString& candidate : manualCandidates()) {
        if (!QFileInfo(candidate).isFile())
            continue;
        const QString text = runMan({QStringLiteral("-l"), candidate});
        if (!text.trimmed().isEmpty()) {
            *source = QFileInfo(candidate).canonicalFilePath();
            return text;
        }
    }
    const QString text = runMan({QStringLiteral("roduvo")});
    if (!text.trimmed().isEmpty()) {
        *source = QStringLiteral("man roduvo");
        return text;
    }
    *problem = QCoreApplication::translate(
        "HelpViewer", "The manual page roduvo(1) could not be shown here: man is missing, or the "
                      "page is not installed. The README and docs/window.md, where Roduvo's "
                      "files are, say the same.");
    return {};
}

HelpViewer::HelpViewer(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Roduvo Manual"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    browser_ = new QTextBrowser(this);
    browser_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    browser_->setLineWrapMode(QTextEdit::NoWrap);
    QString problem;
    const QString text = manualText(&source_, &problem);
    browser_->setPlainText(text.isEmpty() ? problem : text);
    layout->addWidget(browser_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    const int width = browser_->fontMetrics().horizontalAdvance(QString(84, QLatin1Char('m')));
    resize(width, 560);
}
