// Behind the MD tab's Reading... button: how a dump reads the cartridge
// (once, twice, or as often as needed), the most reads of one block, the
// lanes a save RAM is on when its header declares none, and a trace of the
// board script's bus accesses. The tab reads them when it launches a job,
// as it reads the Settings panel (roduvo-cli's --reads, --max-reads,
// --save-lanes and --trace).
#pragma once

#include "cartridge/boards.h"
#include "reads/read_agreement.h"

#include <QGroupBox>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QToolButton;

class ReadSettings : public QGroupBox {
    Q_OBJECT
  public:
    explicit ReadSettings(QWidget* parent = nullptr);

    // READS: auto (the default), 1 or 2.
    ReadsChoice reads() const;
    // MAX READS: kFewestMaxBlockReads to kMostMaxBlockReads.
    int maxBlockReads() const;
    // SAVE LANES: Unknown for "header" (the header's, the board's or its
    // script's word).
    SaveWiring saveLanes() const;
    // TRACE: the file, empty for none.
    QString tracePath() const;

    QComboBox* readsBox() const { return readsBox_; }
    QSpinBox* maxReadsBox() const { return maxReadsBox_; }
    QComboBox* saveLanesBox() const { return saveLanesBox_; }
    QLineEdit* traceEdit() const { return traceEdit_; }
    QToolButton* traceButton() const { return traceButton_; }

    // Asks for the trace's file: QFileDialog::getSaveFileName unless
    // replaced (tests). Empty when the user chose none.
    std::function<QString(QWidget* parent, const QString& current)> traceDialog;

  private:
    QComboBox* readsBox_;
    QSpinBox* maxReadsBox_;
    QComboBox* saveLanesBox_;
    QLineEdit* traceEdit_;
    QToolButton* traceButton_;
};
