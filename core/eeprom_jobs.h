// The jobs of saves in a serial EEPROM. The program drives the chip itself,
// with the I2C engine of eeprom/ on the bus of the job's own dumper
// (JobDumper::bus()); no board script runs. A setup of several rows or chips
// is probed first, and the job says what it found.
//
//   EepromSaveDumpJob   the chip read whole, and once more when it is not
//                       all one value, the blocks that differ read again
//                       until they agree (reads/); a save of one value, or
//                       one whose reads never agreed, never replaces a file
//   EepromSaveWriteJob  the file fitted to the chip, the save that is there
//                       kept first under a name of its own, the write (a
//                       WritingScope), the read-back, and a difference read
//                       again before it is called a failed write
#pragma once

#include "core/cartridge_job.h"

#include <QCoreApplication>

class EepromSaveDumpJob : public CartridgeJob {
    Q_DECLARE_TR_FUNCTIONS(FamicomThread)
  public:
    explicit EepromSaveDumpJob(const DumpJob& job) : job_(job) {}
    bool run(JobContext& context) override;

  private:
    DumpJob job_;
};

class EepromSaveWriteJob : public CartridgeJob {
    Q_DECLARE_TR_FUNCTIONS(FamicomThread)
  public:
    explicit EepromSaveWriteJob(const DumpJob& job) : job_(job) {}
    bool run(JobContext& context) override;

  private:
    DumpJob job_;
};

// The lines of an EEPROM save's dump after it is read: its CRC-32, and a
// hint when every byte is one value.
QStringList eepromSaveReport(const uint8_t* bytes, size_t size);
