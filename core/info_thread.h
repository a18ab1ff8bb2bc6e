// The Info command off the window's thread: the report of info_report.h on
// a thread of its own, so that the window repaints and moves while a slow
// dumper answers or a large DAT loads. Its lines reach the tab through
// log(), in order, with the rule after them as separator(); done() comes
// last, after which outcome() holds what the report found.
#pragma once

#include "core/info_report.h"
#include "platform/platform.h"

#include <QStringList>
#include <QThread>
#include <atomic>
#include <optional>

class InfoThread : public QThread {
    Q_OBJECT
  public:
    struct Job {
        QStringList datFiles;      // DATs to identify the cartridge by (its serial)
        QString notIdentifiedNote; // the line after the checklist, when not identified
        // The drives to look in (the window's chosen dumper); none: the
        // search.
        std::optional<platform::DriveList> drives;
        // Whether an unknown cartridge is asked for a flash chip (the Info
        // the user asks for; not the one a dumper's arrival starts).
        bool probeFlash = true;
    };

    explicit InfoThread(QObject* parent = nullptr);
    ~InfoThread() override;

    // Takes the job and starts the thread. Call it only while none runs.
    void startInfo(const Job& job);

    // What the last run found; valid after done().
    InfoOutcome outcome() const { return outcome_; }

  signals:
    void log(QString text);
    void separator();
    void done();

  public slots:
    // Stops the report before its next device step ("Canceled."), or its
    // wait for the DATs (it goes on without them).
    void canceled();

  protected:
    void run() override;

  private:
    Job job_;
    InfoOutcome outcome_;
    std::atomic<int32_t> cancelRequested_{0};
};
