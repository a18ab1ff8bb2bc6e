#include "ui/read_settings.h"

#include <algorithm>

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QToolButton>

namespace {

constexpr ReadsChoice kReadsItems[] = {ReadsChoice::Auto, ReadsChoice::One, ReadsChoice::Two};
constexpr SaveWiring kLaneItems[] = {SaveWiring::Unknown, SaveWiring::OddBytes,
                                     SaveWiring::EvenBytes, SaveWiring::Word};

} // namespace

ReadSettings::ReadSettings(QWidget* parent) : QGroupBox(tr("Reading"), parent) {
    readsBox_ = new QComboBox(this);
    for (ReadsChoice choice : kReadsItems)
        readsBox_->addItem(QString::fromLatin1(readsChoiceName(choice)));
    readsBox_->setToolTip(tr("auto: read again a dump no DAT or built-in list confirms, and the "
                             "blocks that differ until they agree; 1: read once; 2: read twice "
                             "at least"));
    maxReadsBox_ = new QSpinBox(this);
    maxReadsBox_->setRange(kFewestMaxBlockReads, kMostMaxBlockReads);
    maxReadsBox_->setValue(kDefaultMaxBlockReads);
    maxReadsBox_->setToolTip(tr("The most reads of a 4 KB block that differs"));
    saveLanesBox_ = new QComboBox(this);
    saveLanesBox_->addItem(tr("header"));
    for (size_t i = 1; i < sizeof kLaneItems / sizeof kLaneItems[0]; ++i)
        saveLanesBox_->addItem(QString::fromLatin1(saveWiringName(kLaneItems[i])));
    saveLanesBox_->setToolTip(tr("The lanes the save RAM chip is on: as the header, the board or "
                                 "its script says, or odd (D7-D0), even (D15-D8) or both"));
    traceEdit_ = new QLineEdit(this);
    traceEdit_->setMinimumWidth(fontMetrics().averageCharWidth() * 40);
    traceEdit_->setPlaceholderText(tr("none"));
    traceEdit_->setToolTip(tr("A file that takes a line for every bus access of the board "
                              "script"));
    traceButton_ = new QToolButton(this);
    traceButton_->setText(QStringLiteral("..."));
    traceButton_->setToolTip(tr("Choose the trace file"));
    traceDialog = [](QWidget* parent, const QString& current) {
        return QFileDialog::getSaveFileName(parent, tr("Trace the board script to..."),
                                            current.isEmpty() ? QDir::homePath() : current,
                                            tr("Trace (*.txt);;All files (*)"));
    };
    connect(traceButton_, &QToolButton::clicked, this, [this] {
        const QString chosen = traceDialog(this, traceEdit_->text());
        if (!chosen.isEmpty())
            traceEdit_->setText(chosen);
    });

    // A row each, as the Settings panel has them.
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(tr("READS:"), this), 0, 0);
    grid->addWidget(readsBox_, 0, 1, 1, 2);
    grid->addWidget(new QLabel(tr("MAX READS:"), this), 1, 0);
    grid->addWidget(maxReadsBox_, 1, 1, 1, 2);
    grid->addWidget(new QLabel(tr("SAVE LANES:"), this), 2, 0);
    grid->addWidget(saveLanesBox_, 2, 1, 1, 2);
    grid->addWidget(new QLabel(tr("TRACE:"), this), 3, 0);
    grid->addWidget(traceEdit_, 3, 1);
    grid->addWidget(traceButton_, 3, 2);
    grid->setColumnStretch(1, 1);
    setLayout(grid);
}

ReadsChoice ReadSettings::reads() const {
    return kReadsItems[std::max(0, readsBox_->currentIndex())];
}

int ReadSettings::maxBlockReads() const {
    return maxReadsBox_->value();
}

SaveWiring ReadSettings::saveLanes() const {
    return kLaneItems[std::max(0, saveLanesBox_->currentIndex())];
}

QString ReadSettings::tracePath() const {
    const QString path = traceEdit_->text().trimmed();
    return path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
}
