// The flash write: a ROM file put onto a flash cartridge by the flash
// engine (flash/flash_writer.h), on the job's own session with the dumper.
//
//   1. the chip is identified, and the write refused before any write when
//      no chip answers (naming the IDs read), when the file is larger than
//      the flash, or when a sector the file changes is protected;
//   2. what the flash holds now, up to the end of the last sector the file
//      reaches, is read and kept in the data folder under a name of its own
//      (save_backups.h), and the job says where;
//   3. the front end may ask before anything is written (the window does,
//      naming the chip and the file; the CLI goes on);
//   4. only the sectors that change are erased and programmed, inside a
//      writing scope (a stop waits for the sector in progress);
//   5. everything the file reaches is read back; sectors that differ are
//      programmed once more; a difference that remains is read again before
//      it is called a failed write (reads/read_back.h).
//
// It ends with one line: "ROM written and verified (N bytes, M of K sectors
// rewritten)." or what went wrong, which sectors are new, old or erased, and
// where the old contents are kept.
#pragma once

#include "core/cartridge_job.h"
#include "core/job_plan.h"
#include "flash/flash_writer.h"

#include <QCoreApplication>
#include <vector>

class FlashWriteJob : public CartridgeJob {
    Q_DECLARE_TR_FUNCTIONS(FlashWriteJob)
  public:
    // time: the engine's clock (a test gives its emulated bus's).
    explicit FlashWriteJob(const JobPlan& plan, flash::FlashTime time = flash::systemTime());
    bool run(JobContext& context) override;

    // The question asked before the first write.
    static QString question(const QString& file, const flash::FlashIdentity& identity,
                            size_t changing, size_t total, const QString& kept);
    // The chips of a flash found, by name: "S29GL064N (uniform)", "2 x M29F160BB".
    static QString chipNames(const flash::FlashIdentity& identity);

  private:
    std::vector<uint8_t> rom_;
    QString file_;
    flash::FlashTime time_;
};
