// The JSON object that roduvo-cli --json prints on stdout when a command
// ends: made here, in one place, from what the job found (its JobResult)
// and how the command ended. A job adds a fact of its own with a line in
// its run: a file to result_.files or result_.kept, or a value to
// result_.more (which lands in the object under its key). The keys are
// listed, with what they hold, in roduvo-cli(1) (JSON OUTPUT); they are
// stable: a new fact is a new key.
//
//   command      the command ("info", "dump-rom", ...)
//   ok           the command did all it set out to do
//   status       the exit status
//   error        the reason of a failure (its one line), else null
//   dumper       {folder, firmware}, or null when none was found
//   cartridge    what Info found, or null when it did not run or found
//                nothing: {title, alt_title, year, publisher, rom_bytes,
//                identified_by, dat, listed_as, board, mmc_type, save:
//                {kind, bytes, eeprom_family, eeprom_chip}, name}
//   verdict      a ROM dump's: "verified", "good" or "suspect", else null
//   files        every file written: [{role, path, bytes, crc32, sha1,
//                layout}] ("-" is standard output)
//   kept         the copies kept before a write, as files
//   and the job's own keys (write-save: save_file, verified, written_bytes;
//   dump-rom and dump-save: reads {passes, blocks, differed, settled,
//   unstable, rereads}; backup: reads, the ROM's, and save_reads)
#pragma once

#include "core/cartridge_job.h"

#include <QJsonObject>
#include <QString>

QJsonObject jobJson(const QString& command, const JobResult& result, bool ok, int status,
                    const QString& error);

// Every key jobJson may give an object, in order (the manual page and its
// test hold to it).
extern const char* const kJobJsonKeys[];
