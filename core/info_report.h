// The Info command: one report that the MD tab and `roduvo-cli info` share,
// each printing its lines its own way.
#pragma once

#include <functional>

#include "cartridge/cartridge_header.h"
#include "core/game_list.h"
#include "core/identify.h"

#include <QString>
#include <optional>

class DatIndex;
class DeviceSession;

// Where the report goes. Lines are plain text: device and cartridge texts
// must never be taken for markup.
class InfoPrinter {
  public:
    virtual ~InfoPrinter() = default;
    virtual void line(const QString& text) = 0;
    // The rule after a finished command ("<hr><br>" in a console).
    virtual void separator() = 0;
    // The user asked to stop: the report ends before its next device step.
    virtual bool stopAsked() const { return false; }
};

enum class InfoResult {
    NoDevice,      // "Can not found dump device."
    Busy,          // another job holds the dumper (or its lock failed): failureDetail says so
    InBootloader,  // the dumper runs its bootloader: no cartridge to read
    InitError,     // "Initialize device error."
    ReadError,     // "Read ROM error."
    NotIdentified, // the checklist
    Identified,    // the cartridge lines and the presets
    Canceled,      // "Canceled.": stopped between its steps
};

// What the report found, for a front end that goes on to dump.
struct InfoOutcome {
    InfoResult result = InfoResult::NoDevice;
    CartridgeInfo cartridge; // when Identified
    QString datFile;         // the DAT that named it, when one did
    SaveRamField saveRam;    // the header's field, when the cartridge was read
    // The built-in list's row, when the list knows the cartridge (by its
    // header: our table's serial and checksum, else the lists' serial),
    // even when a table of the first 8 KB named it.
    std::optional<GameFacts> game;
    // What it saves to (the "Save:" line): our table's row, else the
    // header's save RAM field, else the list's row, else the header's word.
    // Eeprom gives the family and chip a save job drives.
    SaveFacts save;
    int romSizePreset = -1; // the ROM SIZE option chosen, -1 when none
    // The size an automatic ROM dump reads: the ROM SIZE option chosen, else
    // the list's size of a Mega Drive row (the exact image), else a header's
    // size smaller than every option (any option would read the ROM over
    // and over); 0 when none: the user gives the size.
    uint32_t romSizeToDump = 0;
    int mapperTypePreset = -1;
    int ramTypePreset = -1; // the RAM TYPE option: 0 SRAM (and FRAM), 1 EEP; -1 when none
    int ramSizePreset = 0;  // the RAM SIZE option chosen, 0 when none
    // Known to have no save memory: the front ends reset their save preset
    // and read no save without a size the user gives.
    bool noSaveRam = false;
    QString proposedName;  // a base name for its files (from the header's titles when not
                           // identified), empty when none
    QString identity;      // the dumper's firmware identity
    QString failureDetail; // the line of a Busy result
    QString folder;        // where the dumper's drive is, once found

    // The one-line reason of a failure, for a front end that must say it
    // in a single line.
    QString failureText() const;
};

// Finds the dumper and takes it for the session (unless the session has it
// already), prints its label and identity, initialises it (once per
// session), reads the first 8 KB of the cartridge and reports what it is: by
// the built-in tables of the first 8 KB, else by the built-in list (the
// header's serial and checksum), else by the DATs (the header's serial),
// else by its header. New lines come after the long-standing ones: "Save
// RAM: ..." after "Size:", then "Identified from DAT: FILE", then "Game:
// NAME (where the name came from)", "Serial: ...", "Region: ...", "Board:
// ..." and "Save: ..."; for a cartridge not identified, notIdentifiedNote
// (when not empty) after the checklist. The session stays
// open for a job that goes on with the dumper; the caller closes it.
// The DATs are asked for (dats may wait for them to load) only when the
// tables do not know the cartridge.
//
// With probeFlash, a cartridge that no table, list or DAT knows, on the
// plain board, is asked whether it is a flash cartridge, after the other
// lines: "Flash: CHIP, SIZE, N sectors, ..." when a chip answers, nothing
// when none does. The question is command cycles written into the ROM's
// address space (the save RAM switch off, reset, CFI query, autoselect, and
// reset again), which a mask ROM ignores but a board's mapper might not:
// a known game (a pressed cartridge) is never asked.
using DatSource = std::function<const DatIndex*()>;
InfoOutcome runInfoReport(InfoPrinter& out, DeviceSession& session, const DatSource& dats,
                          const QString& notIdentifiedNote = QString(), bool probeFlash = false);
InfoOutcome runInfoReport(InfoPrinter& out, DeviceSession& session, const DatIndex* dats = nullptr,
                          const QString& notIdentifiedNote = QString(), bool probeFlash = false);

// The identification of 8 KB read from bus address 0, with the built-in
// list's and the DATs' steps; *datFile gets the DAT's file name when it
// named the cartridge, *game (when given) the list's row when the list
// knows the cartridge.
int32_t identifyWithDats(const uint8_t* data, const DatSource& dats, CartridgeInfo* info,
                         QString* datFile, std::optional<GameFacts>* game = nullptr,
                         const GameList& list = GameList::builtIn());
int32_t identifyWithDats(const uint8_t* data, const DatIndex* dats, CartridgeInfo* info,
                         QString* datFile, std::optional<GameFacts>* game = nullptr,
                         const GameList& list = GameList::builtIn());

// What the cartridge outcome identified saves to, and the save presets that
// follow (save, ramTypePreset, ramSizePreset, noSaveRam); data is the 8 KB
// from bus address 0.
void settleSave(const uint8_t* data, InfoOutcome* outcome);
// The report's own lines about what it knows: "Game:", "Serial:",
// "Region:", "Board:", "Save:", after settleSave and the MMC TYPE preset.
QStringList identificationLines(const uint8_t* data, const InfoOutcome& outcome);
