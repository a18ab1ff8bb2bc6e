// Every job starts as a plan, made in one place from the options a front
// end collected: the MD tab from its panel and dialogs, roduvo-cli from its
// command line. A named constructor per kind of job checks what can be
// checked before anything is read (sizes within cartridge/limits.h, the
// destination, the DATs, the board script, the save file) and says why it
// refuses, in the lines both front ends show. What the options left to the
// cartridge ("auto") is filled in from Info's findings by complete(), which
// the job calls once its Info step has run. The policies the front ends
// ask about (job_policy.h) are the plan's too.
//
// A plan that is complete gives the job's inputs (a DumpJob, two for a
// backup) and the lines its launch says.
#pragma once

#include "cartridge/save_layout.h"
#include "core/cartridge_job.h"
#include "core/info_report.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

enum class JobKind { Info, RomDump, SaveDump, SaveWrite, Backup, FirmwareUpdate, FlashWrite };

// What a front end collected for a job, as the user gave it. A value left
// empty is the cartridge's to say: Info runs first, and its facts fill it.
struct JobOptions {
    // The board: its MMC TYPE value, or a script of the user's own (a
    // path: its board is whatever it reads); neither for Info to say.
    std::optional<int> mapperType;
    QString script;
    std::optional<uint32_t> romSize;
    // No size at all: the board script says it (its image_part), as the
    // header it reads first says.
    bool romSizeFromScript = false;
    std::optional<uint32_t> saveSize;
    // Where a dump goes: a file, or a folder where it takes the name Info
    // proposes ("." when neither is given). A backup's folder.
    QString outputFile;
    QString outputFolder;
    // A dump's image goes to the program's standard output (roduvo-cli's
    // -o -): no file, no name, outputFile "-".
    bool toStandardOutput = false;
    // A save dump's file: the bus image, only the chip's lanes, or doubled
    // (cartridge/save_layout.h).
    SaveFileLayout saveFileLayout = SaveFileLayout::Bus;
    // A save write's file, and its layout as the user says it; none: told
    // by its size and bytes.
    QString saveFile;
    std::optional<SaveFileLayout> writeFileLayout;
    // What the save is in: a RAM TYPE value (cartridge_options.h: 0 SRAM,
    // 1 EEP), or none for the cartridge to say (its row of the built-in
    // list; a size the user gives means SRAM).
    std::optional<int> ramType;
    // A serial EEPROM's wiring and chip, "FAMILY:CHIP[/CHIP]" as
    // eeprom/eeprom_rows.h takes it; empty: as the cartridge's row says.
    QString eepromSetup;
    // A flash write's ROM file.
    QString romFile;
    // DATs named by the user: each must load. None named: the default
    // folders' DATs, whose problems are told and passed over.
    QStringList dats;
    // A suspect ROM, or a save of one value, replaces an existing file.
    bool force = false;
    bool verifyAfterWrite = true;
    // A dumper another job holds is waited for, not refused.
    bool waitForDumper = false;
    // The drives the program works with (roduvo-cli's --drive); none given:
    // RODUVO_DRIVES, or the search.
    std::optional<platform::DriveList> drives;
    // What an Info the front end ran before found (the MD tab's last one):
    // the save RAM field (its lanes) and the name its files take. A plan
    // with these runs no Info of its own for them.
    std::optional<SaveRamField> knownSaveRam;
    QString knownName;
    // How often a dump reads the cartridge: auto reads again what no DAT
    // or built-in list confirms (a save: one not all one value); and the
    // most reads of one 4 KB block (kFewestMaxBlockReads..kMostMaxBlockReads).
    ReadsChoice reads = ReadsChoice::Auto;
    int maxBlockReads = kDefaultMaxBlockReads;
    // A file for a line per bus access of the board script; empty: none.
    QString tracePath;
    // The lanes the save RAM is on, as the user says (--save-lanes, the
    // window's SAVE LANES); Unknown: the header's, the board's or its
    // script's word (chooseSaveLanes).
    SaveWiring saveLanes = SaveWiring::Unknown;
};

// Why a plan cannot run: said before anything is read, or once Info has
// said what the cartridge is.
struct PlanRefusal {
    enum class Kind {
        None,
        Usage,     // an option no job takes (the CLI ends with 2)
        Refused,   // the lines say why (the CLI ends with 1)
        AfterInfo, // Info's own lines said it: nothing more to show
    } kind = Kind::None;
    QStringList lines; // what a front end shows, in its console or on stdout
    QString reason;    // the same in one line (stderr, the job's reason)

    explicit operator bool() const { return kind != Kind::None; }
    static PlanRefusal refused(const QString& line) { return {Kind::Refused, {line}, line}; }
    static PlanRefusal usage(const QString& line) { return {Kind::Usage, {line}, line}; }
};

class JobPlan {
    Q_DECLARE_TR_FUNCTIONS(JobPlan)
  public:
    static JobPlan info(const JobOptions& options);
    static JobPlan romDump(const JobOptions& options);
    static JobPlan saveDump(const JobOptions& options);
    static JobPlan saveWrite(const JobOptions& options);
    static JobPlan backup(const JobOptions& options);
    static JobPlan firmwareUpdate(const JobOptions& options);
    // A ROM file onto a flash cartridge: the file must be a regular file of
    // 1 byte to the bus's 4 MB, and the folder its old contents are kept in
    // must be there to make. The chip is the job's to find: no Info.
    static JobPlan flashWrite(const JobOptions& options);

    JobKind kind() const { return kind_; }
    const JobOptions& options() const { return options_; }
    // Why it cannot run; empty when it can.
    const PlanRefusal& refusal() const { return refusal_; }
    bool refused() const { return bool(refusal_); }

    // Info runs first: the plan needs its findings (complete()).
    bool needsInfo() const { return needsInfo_; }
    // Fills what was left to the cartridge from Info's findings. The
    // refusal when they do not do it (the plan is refused then).
    const PlanRefusal& complete(const InfoOutcome& info);
    // Every fact is known: the job's inputs are ready.
    bool isComplete() const { return complete_; }

    // A dump's, or a save write's, inputs; a backup's ROM dump; a flash
    // write's file (writeImage, the bytes read from options().romFile).
    const DumpJob& job() const { return job_; }
    // A backup's save dump, when its cartridge declares save RAM.
    const std::optional<DumpJob>& saveJob() const { return saveJob_; }
    // A backup's report file.
    const QString& reportPath() const { return reportPath_; }
    // Why a backup takes no save of a cartridge that has one (a serial
    // EEPROM whose wiring is not known); empty when it takes it, or none
    // is there.
    const QString& backupSaveMissing() const { return backupSaveMissing_; }
    // The DATs Info identifies the cartridge by, and whether each must load.
    QStringList infoDats() const { return datFiles_; }
    bool datsRequired() const { return !options_.dats.isEmpty(); }

    // What the job says as it starts, once complete: for a save write the
    // file's layout, then the launch line ("Reading data from ROM to
    // file:" and the file).
    QStringList launchLines() const;
    // The script a board's MMC TYPE runs, or the refusal ("Not exists
    // script file :" and its path) when it is missing. The MD tab asks this
    // before its dialogs.
    static PlanRefusal scriptRefusal(const QString& script);

  private:
    JobPlan(JobKind kind, const JobOptions& options);
    bool checkDats();
    bool checkDestination();
    bool finishDump(bool rom);
    bool finishSaveWrite(const SaveRamField& field);
    bool finishBackup(const InfoOutcome& info);
    void takeReadOptions();
    void chooseLanes(const SaveRamField& header);
    // The serial EEPROM's part (eeprom_plan.cpp). The setup the save is in,
    // "" for save RAM: the user's, else (info given) the cartridge's row;
    // false, refused, when it is an EEPROM that nobody says the wiring of.
    bool eepromSaveOf(const InfoOutcome* info, QString* setup);
    // The setup can be driven (and, for a write, the file fits one of its
    // chips); false, refused, when it cannot.
    bool checkEeprom(const QString& setup);
    bool finishEepromDump(const QString& setup);
    bool finishEepromWrite(const QString& setup);
    // A backup's save in an EEPROM: its job, or why it is missing.
    void planBackupEeprom(const InfoOutcome& info, const QString& saveFile);
    QString eepromFileLine(const QString& setup) const;
    bool refuse(const QString& line);
    bool refuse(const PlanRefusal& refusal);
    // Makes the folder the save is kept in before a write; refuses, lead
    // first, when it cannot be made.
    bool saveBackupFolderReady(const QString& lead);
    // The size the user gave (the ROM's for a dump or backup, the save's
    // for a save job), refused as a usage error when no job takes it.
    bool sizesAccepted();

    JobKind kind_;
    JobOptions options_;
    PlanRefusal refusal_;
    bool needsInfo_ = false;
    bool complete_ = false;
    QStringList datFiles_;
    DumpJob job_;
    std::optional<DumpJob> saveJob_;
    QString reportPath_;
    QString backupSaveMissing_;
    // A save write's file, as read, and its layout.
    std::vector<uint8_t> saveFileBytes_;
    SaveFileLayout fileLayout_ = SaveFileLayout::Bus;
};
