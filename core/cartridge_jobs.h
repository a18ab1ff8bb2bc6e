// The cartridge jobs. Each takes its inputs in its constructor and runs its
// steps (job_steps.h) in its context:
//
//   InfoJob       the DATs, the dumper, Info's report (info_report.h)
//   RomDumpJob    the dumper, the image, the script, the DATs' verdict, the
//                 file (a suspect dump goes beside a file that is there)
//   SaveDumpJob   the same for the save RAM (a save of one value goes
//                 beside a file that is there)
//   SaveWriteJob  the script's save_write, the save kept first (under a
//                 name of its own), the write, the read-back and compare
//   BackupJob     Info, the ROM, the save, and the report, in one session
//   FlashWriteJob a ROM onto a flash cartridge (flash_write_job.h)
//   PlannedJob    a plan run as one job: its Info first when the plan needs
//                 one, then the job of its kind
//
// A job that comes next (an EEPROM save, a flash write, a ROM read twice)
// is one more class here, made of the same steps and of new ones that
// drive the bus through a BusPort (device/bus_port.h) on the job's dumper;
// docs/architecture.md says how.
#pragma once

#include "core/cartridge_job.h"
#include "core/job_plan.h"

#include <QCoreApplication>

class InfoJob : public CartridgeJob {
    Q_DECLARE_TR_FUNCTIONS(FamicomThread)
  public:
    struct Request {
        QStringList datFiles;      // DATs to identify the cartridge by (its serial)
        bool datsRequired = false; // each must load, or the job ends before Info
        // The DATs load before the report (the CLI, whose DATs must load
        // first), or beside it, told after it (the window, which must not
        // wait for a large one).
        bool datsFirst = true;
        QString notIdentifiedNote; // the line after the checklist, when not identified
        bool waitForDumper = false;
        // The Info command's own report asks an unknown cartridge whether it
        // is a flash cartridge (info_report.h); the Info a dump starts with
        // does not.
        bool probeFlash = false;
    };
    explicit InfoJob(const Request& request) : request_(request) {}
    // True when the cartridge was identified; result().info says what was
    // found either way.
    bool run(JobContext& context) override;

  private:
    Request request_;
};

class RomDumpJob : public CartridgeJob {
    Q_DECLARE_TR_FUNCTIONS(FamicomThread)
  public:
    explicit RomDumpJob(const DumpJob& job) : job_(job) {}
    bool run(JobContext& context) override;

  private:
    DumpJob job_;
};

class SaveDumpJob : public CartridgeJob {
    Q_DECLARE_TR_FUNCTIONS(FamicomThread)
  public:
    explicit SaveDumpJob(const DumpJob& job) : job_(job) {}
    bool run(JobContext& context) override;

  private:
    DumpJob job_;
};

class SaveWriteJob : public CartridgeJob {
    Q_DECLARE_TR_FUNCTIONS(FamicomThread)
  public:
    explicit SaveWriteJob(const DumpJob& job) : job_(job) {}
    bool run(JobContext& context) override;

  private:
    DumpJob job_;
};

// Looks at a script for its entry points; no dumper.
class InspectJob : public CartridgeJob {
  public:
    explicit InspectJob(const DumpJob& job) : job_(job) {}
    bool run(JobContext& context) override;

  private:
    DumpJob job_;
};

class BackupJob : public CartridgeJob {
    Q_DECLARE_TR_FUNCTIONS(BackupJob)
  public:
    explicit BackupJob(const JobPlan& plan) : plan_(plan) {}
    bool run(JobContext& context) override;

    // The report's text: every line said, what is missing (the save RAM's
    // reason), then when and by what program.
    static QString reportText(const QStringList& said, const QString& missing);
    // The lanes a save RAM chip is wired to, in a line: "odd", "even", "both".
    static QString laneName(SaveRamLayout lanes);

  private:
    JobPlan plan_;
};

class PlannedJob : public CartridgeJob {
  public:
    // announced: the plan's launch lines were said already (by the front
    // end's call that started it).
    explicit PlannedJob(const JobPlan& plan, bool announced = false)
        : plan_(plan), announced_(announced) {}
    bool run(JobContext& context) override;

  private:
    JobPlan plan_;
    bool announced_;
};

// The job of a plain DumpJob's operation (DumpRom, DumpSave, WriteSave,
// Inspect); nullptr for any other.
std::unique_ptr<CartridgeJob> makeJob(const DumpJob& job);

// What a job says as it starts one of its parts: its lines, and once per
// run the board script when it is not one the program ships.
void announce(JobContext& context, const QStringList& lines, const QString& script);

// A plan's refusal, said through the context: its lines, and its reason.
void sayRefusal(JobContext& context, const PlanRefusal& refusal);

// The Info job a plan runs first.
InfoJob::Request infoRequestOf(const JobPlan& plan);
