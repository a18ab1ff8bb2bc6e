// The questions both front ends ask before a job, answered once (kpmcore
// keeps canBackup beside its backup operation). The plan (job_plan.h) asks
// them too; the answers' texts are the plan's.
#pragma once

#include "cartridge/boards.h"
#include "cartridge/save_layout.h"
#include "core/info_report.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// May the cartridge Info found be backed up? An identified one may; one
// that is not identified only when the user said its size and board, and
// Info read it (a dumper Info could not reach is no cartridge).
bool canBackup(const InfoOutcome& info, bool sizeGiven, bool boardGiven);

// Does a backup take the save too? When the cartridge saves to SRAM (or
// FRAM) that a dump from 0x200000 can read.
bool backupTakesSave(const InfoOutcome& info);

// What size when the header and the user disagree: the size the user chose
// (the panel's RAM SIZE, --ram-size) when there is one, else what the
// cartridge declares (the built-in list's row, else its header's field).
// False, with the line that says why, when neither gives one (no save
// memory, a damaged field, a serial EEPROM, or more than a save dump
// reads).
enum class SaveUse { Read, Write };
bool saveSizeFor(const std::optional<uint32_t>& chosen, const InfoOutcome& info, SaveUse use,
                 uint32_t* size, QString* problem);

// The save file to write, read whole: a regular file no larger than the
// largest save (cartridge/limits.h). False with the line that says why.
bool readSaveFile(const QString& path, std::vector<uint8_t>* bytes, QString* problem);

// The ROM file to write onto a flash cartridge, read whole: a regular file
// (opened without blocking on it: a FIFO is refused, not waited for) of 1
// byte to the bus's 4 MB (cartridge/limits.h). False with the line that
// says why.
bool readRomFile(const QString& path, std::vector<uint8_t>* bytes, QString* problem);

// Is this save file one the cartridge can take? Its size must be the save
// window (the bus layout, or doubled) or the chip's lanes of it (packed):
// the layout given, else the one its size and bytes tell
// (detectSaveFileLayout); *layout says which. False with the line that says
// what the cartridge's save is.
bool saveFileFits(const QString& file, const std::vector<uint8_t>& bytes, uint32_t window,
                  SaveLanes lanes, const std::optional<SaveFileLayout>& given,
                  SaveFileLayout* layout, QString* problem);

// The line that says which layout a save file to write is in; orderUnknown:
// a 16-bit save RAM's file told by its bytes alone, whose byte order they
// cannot tell.
QString saveFileLayoutLine(SaveFileLayout layout, size_t fileSize, bool orderUnknown = false);

// A layout's name as the CLI takes it ("bus", "packed", "doubled"), and the
// layout of a name; false for no layout's name.
const char* saveFileLayoutName(SaveFileLayout layout);
bool saveFileLayoutNamed(const QString& name, SaveFileLayout* layout);

// The lanes a save RAM chip is taken to be wired to: what the header
// declares, else the odd bytes (D0-D7, as most 8-bit chips are).
SaveRamLayout saveLanesOf(const SaveRamField& field);
// The lanes of a wiring a script or a user states (odd when Unknown).
SaveRamLayout saveLanesOf(SaveWiring wiring);
