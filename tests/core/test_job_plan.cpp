// The plan every job starts from (core/job_plan.h) and the policies beside
// it (core/job_policy.h): the sizes both front ends accept, what a plan
// refuses before anything is read and once Info has spoken, and what it
// leaves for Info to say.
#include "cartridge/cartridge_options.h"
#include "cartridge/limits.h"
#include "cartridge/size_text.h"
#include "core/cartridge_jobs.h"
#include "core/job_plan.h"
#include "core/job_policy.h"
#include "core/save_backups.h"
#include "product_facts.h"
#include "runner/job_wire.h"
#include "test_support.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

using namespace testsupport;

// Texts in a failure message as text.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// An identified cartridge with 64 KB of save RAM on its odd lane.
InfoOutcome identified(int romSize = 0x100000) {
    InfoOutcome info;
    info.result = InfoResult::Identified;
    info.cartridge.size = romSize;
    info.romSizePreset = optionIndex(kRomSizes, romSize) >= 0 ? romSize : -1;
    info.mapperTypePreset = 0;
    info.saveRam.status = SaveRamField::Present;
    info.saveRam.start = 0x200001;
    info.saveRam.end = 0x20FFFF;
    info.saveRam.layout = SaveRamLayout::OddBytes;
    info.ramSizePreset = 0x10000;
    info.save.kind = SaveKind::Sram;
    info.save.bytes = 0x10000;
    info.romSizeToDump = info.romSizePreset > 0 ? uint32_t(info.romSizePreset) : 0;
    info.proposedName = "A Game";
    return info;
}

class Plans : public ::testing::Test {
  protected:
    TempDir dir;
    QString script;
    void SetUp() override {
        script = q(dir.file("board.nut"));
        std::ofstream(dir.file("board.nut")) << "function cpu_dump(d, a, b) {}\n";
    }
    // A board and sizes given: nothing left for Info but what a test leaves.
    JobOptions given() const {
        JobOptions o;
        o.mapperType = 0;
        o.script = script;
        o.romSize = 0x100000;
        o.saveSize = 0x8000;
        o.outputFile = q(dir.file("out.bin"));
        return o;
    }
};

} // namespace

// One fact for each limit: what the CLI's options, the panel's lists, the
// plan and the runner's wire accept.
TEST(Limits, EveryFrontEndAcceptsTheSameSizes) {
    const struct {
        uint64_t bytes;
        bool rom, save;
    } cases[] = {
        {0, false, false},
        {1, true, true},
        {kLargestSave, true, true},
        {kLargestSave + 1, true, false},
        {kLargestRomImage, true, false},
        {kLargestRomImage + 1, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(romSizeAccepted(c.bytes), c.rom) << c.bytes;
        EXPECT_EQ(saveSizeAccepted(c.bytes), c.save) << c.bytes;
    }
    // The panel offers only sizes every job takes.
    for (const CartridgeOption& size : kRomSizes)
        EXPECT_TRUE(romSizeAccepted(uint32_t(size.value))) << size.text;
    for (const CartridgeOption& size : kRamSizes)
        EXPECT_TRUE(saveSizeAccepted(uint32_t(size.value))) << size.text;
    EXPECT_EQ(kRamSizes[kRamSizes.size() - 1].value, int32_t(kLargestSave));
    // The runner takes a save image of the largest save, and no more.
    EXPECT_EQ(jobwire::kMaxWriteImage, kLargestSave);
}

// The CLI's size texts, through the limits.
TEST(Limits, TheCommandLinesSizes) {
    const struct {
        const char* text;
        bool rom, save;
    } cases[] = {{"128K", true, true},     {"0x20000", true, true},  {"129K", true, false},
                 {"256K", true, false},    {"16M", true, false},     {"17M", false, false},
                 {"128Mbit", true, false}, {"136Mbit", false, false}};
    for (const auto& c : cases) {
        uint32_t bytes = 0;
        ASSERT_TRUE(parseSizeText(c.text, &bytes)) << c.text;
        EXPECT_EQ(romSizeAccepted(bytes), c.rom) << c.text;
        EXPECT_EQ(saveSizeAccepted(bytes), c.save) << c.text;
    }
}

// The runner's wire refuses a job whose sizes no job of the program sends.
TEST(Limits, TheRunnersWireKeepsToThem) {
    const struct {
        uint32_t romSize, saveSize;
        size_t image;
        bool taken;
    } cases[] = {{kLargestRomImage, kLargestSave, kLargestSave, true},
                 {kLargestRomImage + 1, 0, 0, false},
                 {0, kLargestSave + 1, 0, false},
                 {0, 0, kLargestSave + 1, false}};
    for (const auto& c : cases) {
        jobwire::Job job;
        job.operation = jobwire::WriteSave;
        job.romSize = c.romSize;
        job.saveSize = c.saveSize;
        job.writeImage.assign(c.image, 0x5A);
        const std::vector<uint8_t> payload = jobwire::encodeJob(job);
        jobwire::Job back;
        EXPECT_EQ(jobwire::decodeJob(payload.data(), payload.size(), &back), c.taken)
            << c.romSize << " " << c.saveSize << " " << c.image;
    }
}

// What is known decides whether Info runs first.
TEST_F(Plans, InfoRunsFirstForWhatIsLeftToIt) {
    const struct {
        const char* name;
        void (*change)(JobOptions&);
        bool romDump, saveDump;
    } cases[] = {
        {"everything given", [](JobOptions&) {}, false, false},
        {"no board", [](JobOptions& o) { o.mapperType.reset(), o.script.clear(); }, true, true},
        {"no ROM size", [](JobOptions& o) { o.romSize.reset(); }, true, false},
        {"no save size", [](JobOptions& o) { o.saveSize.reset(); }, false, true},
        {"a folder, no name", [](JobOptions& o) { o.outputFile.clear(); }, true, true},
        {"packed, lanes unknown", [](JobOptions& o) { o.saveFileLayout = SaveFileLayout::Packed; },
         false, true},
        {"packed, lanes known",
         [](JobOptions& o) {
             o.saveFileLayout = SaveFileLayout::Packed;
             o.knownSaveRam = SaveRamField{};
         },
         false, false},
    };
    for (const auto& c : cases) {
        JobOptions o = given();
        o.outputFolder = q(dir.path());
        c.change(o);
        const JobPlan rom = JobPlan::romDump(o);
        const JobPlan save = JobPlan::saveDump(o);
        ASSERT_FALSE(rom.refused()) << c.name << rom.refusal().reason.toStdString();
        ASSERT_FALSE(save.refused()) << c.name << save.refusal().reason.toStdString();
        EXPECT_EQ(rom.needsInfo(), c.romDump) << c.name;
        EXPECT_EQ(save.needsInfo(), c.saveDump) << c.name;
        EXPECT_EQ(rom.isComplete(), !c.romDump) << c.name;
        EXPECT_TRUE(JobPlan::backup(o).needsInfo()) << "a backup always asks Info";
    }
}

// A complete plan is the job's inputs, filled in one place.
TEST_F(Plans, ACompletePlanIsTheJob) {
    JobOptions o = given();
    o.force = true;
    o.knownSaveRam = identified().saveRam;
    o.saveFileLayout = SaveFileLayout::Packed;
    const JobPlan rom = JobPlan::romDump(o);
    ASSERT_TRUE(rom.isComplete());
    EXPECT_EQ(rom.job().operation, int32_t(jobwire::DumpRom));
    EXPECT_EQ(rom.job().scriptPath, script);
    EXPECT_EQ(rom.job().romSize, 0x100000u);
    EXPECT_EQ(rom.job().outputPath, o.outputFile);
    EXPECT_TRUE(rom.job().force);
    EXPECT_EQ(rom.launchLines(), QStringList{"Reading data from ROM to file:\n" + o.outputFile});
    const JobPlan save = JobPlan::saveDump(o);
    ASSERT_TRUE(save.isComplete());
    EXPECT_EQ(save.job().operation, int32_t(jobwire::DumpSave));
    EXPECT_EQ(save.job().saveSize, 0x8000u);
    EXPECT_EQ(save.job().saveFileLayout, SaveFileLayout::Packed);
    EXPECT_EQ(save.job().saveLanes, SaveRamLayout::OddBytes);
    EXPECT_TRUE(save.job().datFiles.isEmpty()) << "a save dump looks nothing up";
}

// Refused before anything is read: each with the lines a front end shows
// and the reason in one line.
TEST_F(Plans, RefusalsBeforeAnythingIsRead) {
    mkfifo(dir.file("fifo.srm").c_str(), 0600);
    writeFile(dir.file("big.srm"), std::vector<uint8_t>(kLargestSave + 1, 1));
    writeFile(dir.file("odd.srm"), std::vector<uint8_t>(0x5000, 1));
    const struct {
        const char* name;
        JobKind kind;
        void (*change)(JobOptions&, const TempDir&);
        PlanRefusal::Kind refusal;
        const char* firstLine; // with the test's folder for DIR
    } cases[] = {
        {"ROM size beyond the limit", JobKind::RomDump,
         [](JobOptions& o, const TempDir&) { o.romSize = kLargestRomImage + 1; },
         PlanRefusal::Kind::Usage, "A ROM image is 1 to 16777216 bytes, not 16777217."},
        {"save size beyond the limit", JobKind::SaveDump,
         [](JobOptions& o, const TempDir&) { o.saveSize = kLargestSave + 1; },
         PlanRefusal::Kind::Usage, "A save is 1 to 131072 bytes, not 131073."},
        {"a destination in a missing folder", JobKind::RomDump,
         [](JobOptions& o, const TempDir& d) { o.outputFile = q(d.file("none/x.md")); },
         PlanRefusal::Kind::Refused, "The folder DIR/none does not exist."},
        {"a destination that is a folder", JobKind::SaveDump,
         [](JobOptions& o, const TempDir& d) { o.outputFile = q(d.path()); },
         PlanRefusal::Kind::Refused, "DIR is a folder: give a file for the image."},
        {"a missing folder for a named file", JobKind::RomDump,
         [](JobOptions& o, const TempDir& d) {
             o.outputFile.clear();
             o.outputFolder = q(d.file("none"));
         },
         PlanRefusal::Kind::Refused, "The folder DIR/none does not exist."},
        {"a DAT that is not there", JobKind::RomDump,
         [](JobOptions& o, const TempDir& d) { o.dats = QStringList{q(d.file("none.dat"))}; },
         PlanRefusal::Kind::Refused,
         "DAT file error: cannot read DIR/none.dat: No such file or directory"},
        {"a missing script", JobKind::RomDump,
         [](JobOptions& o, const TempDir& d) { o.script = q(d.file("none.nut")); },
         PlanRefusal::Kind::Refused, "Not exists script file :"},
        {"a save file that is not there", JobKind::SaveWrite,
         [](JobOptions& o, const TempDir& d) { o.saveFile = q(d.file("none.srm")); },
         PlanRefusal::Kind::Refused,
         "Can not read the save file DIR/none.srm: No such file or directory"},
        {"a save file that is a FIFO", JobKind::SaveWrite,
         [](JobOptions& o, const TempDir& d) { o.saveFile = q(d.file("fifo.srm")); },
         PlanRefusal::Kind::Refused, "Can not read the save file DIR/fifo.srm: it is not a file."},
        {"a save file larger than any save", JobKind::SaveWrite,
         [](JobOptions& o, const TempDir& d) { o.saveFile = q(d.file("big.srm")); },
         PlanRefusal::Kind::Refused,
         "Can not read the save file DIR/big.srm: it is larger than any save RAM"},
        {"a save file of neither size", JobKind::SaveWrite,
         [](JobOptions& o, const TempDir& d) {
             o.saveFile = q(d.file("odd.srm"));
             o.saveSize = 0x10000;
             o.knownSaveRam = identified().saveRam;
         },
         PlanRefusal::Kind::Refused,
         "The save file DIR/odd.srm has 20480 bytes: this cartridge's save is 65536 bytes in "
         "the bus layout or 32768 packed."},
        {"a 16-bit chip's save of neither size", JobKind::SaveWrite,
         [](JobOptions& o, const TempDir& d) {
             o.saveFile = q(d.file("odd.srm"));
             o.saveSize = 0x8000;
             o.knownSaveRam = identified().saveRam;
             o.knownSaveRam->layout = SaveRamLayout::Word;
         },
         PlanRefusal::Kind::Refused,
         "The save file DIR/odd.srm has 20480 bytes: this cartridge's save is 32768 bytes in "
         "the bus layout."},
        {"a backup into a file", JobKind::Backup,
         [](JobOptions& o, const TempDir& d) { o.outputFolder = q(d.file("board.nut")); },
         PlanRefusal::Kind::Refused, "DIR/board.nut is not a folder."},
    };
    for (const auto& c : cases) {
        JobOptions o = given();
        c.change(o, dir);
        const JobPlan plan = c.kind == JobKind::RomDump     ? JobPlan::romDump(o)
                             : c.kind == JobKind::SaveDump  ? JobPlan::saveDump(o)
                             : c.kind == JobKind::SaveWrite ? JobPlan::saveWrite(o)
                                                            : JobPlan::backup(o);
        ASSERT_TRUE(plan.refused()) << c.name;
        EXPECT_EQ(plan.refusal().kind, c.refusal) << c.name;
        EXPECT_FALSE(plan.isComplete()) << c.name;
        const QString first =
            QString::fromUtf8(c.firstLine).replace(QStringLiteral("DIR"), q(dir.path()));
        ASSERT_FALSE(plan.refusal().lines.isEmpty()) << c.name;
        EXPECT_EQ(plan.refusal().lines.first(), first) << c.name;
        EXPECT_FALSE(plan.refusal().reason.isEmpty()) << c.name;
    }
}

// A missing script is said in two lines, its reason in one.
TEST_F(Plans, AMissingScriptNamesItsPath) {
    const QString missing = q(dir.file("none.nut"));
    const PlanRefusal r = JobPlan::scriptRefusal(missing);
    EXPECT_EQ(r.lines, (QStringList{"Not exists script file :", missing}));
    EXPECT_EQ(r.reason, "no mapper script " + missing);
    EXPECT_FALSE(JobPlan::scriptRefusal(script));
}

// Once Info has spoken: the facts it fills in, and what it refuses.
TEST_F(Plans, InfoCompletesOrRefuses) {
    const struct {
        const char* name;
        JobKind kind;
        void (*options)(JobOptions&);
        void (*info)(InfoOutcome&);
        PlanRefusal::Kind refusal;
        const char* reason;
    } cases[] = {
        {"not identified", JobKind::RomDump, [](JobOptions& o) { o.romSize.reset(); },
         [](InfoOutcome& i) { i.result = InfoResult::NotIdentified; }, PlanRefusal::Kind::AfterInfo,
         "Can not auto detect cartridge information."},
        {"no dumper", JobKind::SaveDump, [](JobOptions& o) { o.saveSize.reset(); },
         [](InfoOutcome& i) { i.result = InfoResult::NoDevice; }, PlanRefusal::Kind::AfterInfo,
         "Can not found dump device."},
        {"a size no option has", JobKind::RomDump, [](JobOptions& o) { o.romSize.reset(); },
         [](InfoOutcome& i) {
             i.cartridge.size = 0x123456;
             i.romSizePreset = -1;
             i.romSizeToDump = 0;
         },
         PlanRefusal::Kind::Refused,
         "The cartridge's size of 1193046 bytes is no ROM size option: give --size."},
        {"no save RAM declared", JobKind::SaveDump, [](JobOptions& o) { o.saveSize.reset(); },
         [](InfoOutcome& i) {
             i.saveRam.status = SaveRamField::None;
             i.save.kind = SaveKind::None;
         },
         PlanRefusal::Kind::Refused,
         "The cartridge declares no save RAM (use --ram-size to read anyway, or --ram-type eep "
         "--eeprom FAMILY:CHIP for a serial EEPROM)."},
        {"a damaged save RAM field", JobKind::SaveWrite, [](JobOptions& o) { o.saveSize.reset(); },
         [](InfoOutcome& i) {
             i.saveRam.status = SaveRamField::Damaged;
             i.save.kind = SaveKind::Unknown;
         },
         PlanRefusal::Kind::Refused,
         "The cartridge's save RAM field is damaged (use --ram-size to write anyway)."},
        {"a serial EEPROM read as SRAM", JobKind::SaveDump,
         [](JobOptions& o) {
             o.saveSize.reset();
             o.ramType = 0;
         },
         [](InfoOutcome& i) {
             i.save.kind = SaveKind::Eeprom;
             i.save.eepromFamily = "sega";
             i.save.eepromChip = "x24c01";
         },
         PlanRefusal::Kind::Refused,
         "The cartridge saves to a serial EEPROM (sega x24c01), not to SRAM (use --ram-size to "
         "read it as SRAM anyway)."},
        {"a serial EEPROM whose wiring is not known", JobKind::SaveDump,
         [](JobOptions& o) { o.saveSize.reset(); },
         [](InfoOutcome& i) { i.save.kind = SaveKind::Eeprom; }, PlanRefusal::Kind::Refused,
         "The cartridge saves to a serial EEPROM whose wiring is not known: give it (--ram-type "
         "eep --eeprom FAMILY:CHIP)."},
        {"EEP said, and the row names no EEPROM", JobKind::SaveWrite,
         [](JobOptions& o) {
             o.saveSize.reset();
             o.ramType = 1;
         },
         [](InfoOutcome&) {}, PlanRefusal::Kind::Refused,
         "The cartridge's row names no serial EEPROM: give its wiring and chip (--eeprom "
         "FAMILY:CHIP)."},
        {"the row's EEPROM on a board the dumper cannot drive", JobKind::SaveDump,
         [](JobOptions& o) { o.saveSize.reset(); },
         [](InfoOutcome& i) {
             i.save.kind = SaveKind::Eeprom;
             i.save.eepromFamily = "acclaim2";
             i.save.eepromChip = "24c04";
             i.save.eepromAltChip = "24c02";
         },
         PlanRefusal::Kind::Refused,
         "The serial EEPROM acclaim2:24c04/24c02 cannot be read: the acclaim2 board needs a byte "
         "write on the upper strobe alone at 0x200000 (SCL on D8), which the dumper cannot "
         "make."},
        {"no name for a file", JobKind::RomDump, [](JobOptions& o) { o.outputFile.clear(); },
         [](InfoOutcome& i) { i.proposedName.clear(); }, PlanRefusal::Kind::Refused,
         "The cartridge gives no name for its file: give -o FILE."},
        {"an unknown cartridge, its size not given", JobKind::Backup,
         [](JobOptions& o) { o.romSize.reset(); },
         [](InfoOutcome& i) { i.result = InfoResult::NotIdentified; }, PlanRefusal::Kind::AfterInfo,
         "Can not auto detect cartridge information."},
    };
    for (const auto& c : cases) {
        JobOptions o = given();
        o.outputFolder = q(dir.path());
        o.saveFile = q(dir.file("in.srm"));
        writeFile(dir.file("in.srm"), std::vector<uint8_t>(0x8000, 1));
        c.options(o);
        InfoOutcome info = identified();
        c.info(info);
        JobPlan plan = c.kind == JobKind::RomDump     ? JobPlan::romDump(o)
                       : c.kind == JobKind::SaveDump  ? JobPlan::saveDump(o)
                       : c.kind == JobKind::SaveWrite ? JobPlan::saveWrite(o)
                                                      : JobPlan::backup(o);
        ASSERT_FALSE(plan.refused()) << c.name << plan.refusal().reason.toStdString();
        ASSERT_TRUE(plan.needsInfo()) << c.name;
        const PlanRefusal refusal = plan.complete(info);
        EXPECT_EQ(refusal.kind, c.refusal) << c.name;
        EXPECT_EQ(refusal.reason.toStdString(), c.reason) << c.name;
        EXPECT_FALSE(plan.isComplete()) << c.name;
    }
}

// Info fills what was left: the board and size it presets, the header's
// save and lanes, the name it proposes.
TEST_F(Plans, InfoFillsWhatWasLeft) {
    // The board Info presets finds its script in the user's board folder.
    TempDir data;
    const QByteArray before = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path()));
    const std::string boards = data.path() + "/roduvo/mapper";
    ASSERT_TRUE(QDir().mkpath(q(boards)));
    writeFile(boards + "/ssf2.nut", {'x'});
    struct Restore {
        QByteArray value;
        ~Restore() { qputenv("XDG_DATA_HOME", value); }
    } restore{before};
    JobOptions o = given();
    o.mapperType.reset();
    o.script.clear();
    o.romSize.reset();
    o.saveSize.reset();
    o.outputFile.clear();
    o.outputFolder = q(dir.path());
    InfoOutcome info = identified(0x500000);
    info.mapperTypePreset = 1;
    info.romSizePreset = 0x500000;
    info.romSizeToDump = 0x500000;
    JobPlan rom = JobPlan::romDump(o);
    EXPECT_FALSE(rom.complete(info));
    ASSERT_TRUE(rom.isComplete());
    EXPECT_EQ(rom.job().mapperType, 1);
    EXPECT_EQ(rom.job().scriptPath, q(boards + "/ssf2.nut"));
    EXPECT_EQ(rom.job().romSize, 0x500000u);
    EXPECT_EQ(rom.job().outputPath, q(dir.file("A Game.md")));
    JobPlan save = JobPlan::saveDump(o);
    EXPECT_FALSE(save.complete(info));
    ASSERT_TRUE(save.isComplete());
    EXPECT_EQ(save.job().saveSize, 0x10000u);
    EXPECT_EQ(save.job().saveLanes, SaveRamLayout::OddBytes);
    EXPECT_EQ(save.job().outputPath, q(dir.file("A Game.srm")));

    // A backup: ROM and save of one set, the runner kept between them.
    JobPlan backup = JobPlan::backup(o);
    EXPECT_FALSE(backup.complete(info));
    ASSERT_TRUE(backup.isComplete());
    EXPECT_EQ(backup.job().outputPath, q(dir.file("A Game.md")));
    EXPECT_TRUE(backup.job().keepRunner);
    ASSERT_TRUE(backup.saveJob().has_value());
    EXPECT_EQ(backup.saveJob()->outputPath, q(dir.file("A Game.srm")));
    EXPECT_EQ(backup.saveJob()->saveSize, 0x10000u);
    EXPECT_EQ(backup.reportPath(), q(dir.file("A Game.txt")));
    info.saveRam.status = SaveRamField::None;
    info.save.kind = SaveKind::None;
    JobPlan noSave = JobPlan::backup(o);
    EXPECT_FALSE(noSave.complete(info));
    EXPECT_FALSE(noSave.saveJob().has_value());
    EXPECT_FALSE(noSave.job().keepRunner);
}

// A save write's file: its layout by its size, the bus image it becomes,
// and the lines its launch says.
TEST_F(Plans, ASaveWriteTakesEitherLayout) {
    const std::vector<uint8_t> packed = {1, 2, 3, 4};
    writeFile(dir.file("in.srm"), packed);
    JobOptions o = given();
    o.saveFile = q(dir.file("in.srm"));
    o.saveSize = 8;
    o.knownSaveRam = identified().saveRam;
    o.knownName = "A Game";
    const JobPlan plan = JobPlan::saveWrite(o);
    ASSERT_TRUE(plan.isComplete()) << plan.refusal().reason.toStdString();
    EXPECT_EQ(plan.job().writeImage, (std::vector<uint8_t>{0xFF, 1, 0xFF, 2, 0xFF, 3, 0xFF, 4}));
    EXPECT_EQ(plan.job().keptName, "A Game");
    EXPECT_EQ(plan.launchLines(),
              (QStringList{"The file is packed (4 bytes of the save RAM's own lane).",
                           "Writing the save file to the cartridge:\n" + o.saveFile}));
}

// The policies.
TEST(Policies, WhatMayBeBackedUp) {
    const struct {
        InfoResult result;
        bool size, board, may;
    } cases[] = {{InfoResult::Identified, false, false, true},
                 {InfoResult::NotIdentified, true, true, true},
                 {InfoResult::NotIdentified, true, false, false},
                 {InfoResult::NotIdentified, false, true, false},
                 {InfoResult::NoDevice, true, true, false},
                 {InfoResult::ReadError, true, true, false},
                 {InfoResult::Busy, true, true, false}};
    for (const auto& c : cases) {
        InfoOutcome info;
        info.result = c.result;
        EXPECT_EQ(canBackup(info, c.size, c.board), c.may) << int(c.result) << c.size << c.board;
    }
    InfoOutcome info = identified();
    EXPECT_TRUE(backupTakesSave(info));
    info.save.kind = SaveKind::Fram;
    EXPECT_TRUE(backupTakesSave(info));
    info.save.kind = SaveKind::Eeprom;
    EXPECT_FALSE(backupTakesSave(info)) << "a serial EEPROM is no job of a save dump";
    info.save.kind = SaveKind::Sram;
    info.ramSizePreset = 0;
    EXPECT_FALSE(backupTakesSave(info)) << "a save RAM beyond what a dump reads";
}

// When the header and the user disagree, the user's size wins; the header
// decides only when none was chosen.
TEST(Policies, TheChosenSaveSizeWins) {
    InfoOutcome info = identified();
    uint32_t size = 0;
    QString problem;
    ASSERT_TRUE(saveSizeFor(uint32_t(0x4000), info, SaveUse::Read, &size, &problem));
    EXPECT_EQ(size, 0x4000u);
    ASSERT_TRUE(saveSizeFor(std::nullopt, info, SaveUse::Read, &size, &problem));
    EXPECT_EQ(size, 0x10000u);
    info.ramSizePreset = 0;
    EXPECT_FALSE(saveSizeFor(std::nullopt, info, SaveUse::Write, &size, &problem));
    EXPECT_EQ(problem, "The cartridge's save RAM ends beyond the 128 K a save dump reads from "
                       "0x200000: give --ram-size.");
    EXPECT_EQ(saveLanesOf(SaveRamField{}), SaveRamLayout::OddBytes);
    EXPECT_EQ(saveLanesOf(info.saveRam), SaveRamLayout::OddBytes);
}

// The folder of the kept saves is named, also when it cannot be made.
TEST(Policies, TheKeptSavesFolderIsNamedWhenItCannotBeMade) {
    TempDir dir;
    writeFile(dir.file("in.srm"), std::vector<uint8_t>(0x8000, 1));
    writeFile(dir.file("board.nut"), {'x'});
    writeFile(dir.file("afile"), {1});
    const QByteArray before = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.file("afile")));
    JobOptions o;
    o.mapperType = 0;
    o.script = q(dir.file("board.nut"));
    o.saveSize = 0x8000;
    o.saveFile = q(dir.file("in.srm"));
    o.knownSaveRam = SaveRamField{};
    const JobPlan plan = JobPlan::saveWrite(o);
    qputenv("XDG_DATA_HOME", before);
    ASSERT_TRUE(plan.refused());
    EXPECT_EQ(plan.refusal().lines.last().toStdString(),
              "The folder " + dir.file("afile") +
                  "/roduvo/saves-before-write for the save kept before a write cannot be made.");
    EXPECT_EQ(plan.refusal().lines.first(), "The file is in the bus layout (32768 bytes).");
}

// --- Saves in a serial EEPROM ---------------------------------------------

class EepromPlans : public Plans {
  protected:
    TempDir data;
    QByteArray dataBefore;
    void SetUp() override {
        Plans::SetUp();
        dataBefore = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path()));
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", dataBefore); }
    // RAM TYPE EEP and the setup, nothing else about the save.
    JobOptions eeprom(const char* setup) const {
        JobOptions o;
        o.ramType = 1;
        o.eepromSetup = setup;
        o.outputFile = q(dir.file("out.srm"));
        return o;
    }
};

// An EEPROM the user names needs no board, no size and no Info: the program
// drives it, no script.
TEST_F(EepromPlans, TheUsersEepromIsTheJob) {
    const JobPlan dump = JobPlan::saveDump(eeprom("sega:x24c01"));
    ASSERT_FALSE(dump.refused()) << dump.refusal().reason.toStdString();
    EXPECT_FALSE(dump.needsInfo());
    ASSERT_TRUE(dump.isComplete());
    EXPECT_EQ(dump.job().operation, jobwire::DumpSave);
    EXPECT_EQ(dump.job().eepromSetup, "sega:x24c01");
    EXPECT_EQ(dump.job().scriptPath, "");
    EXPECT_EQ(dump.job().saveSize, 128u);
    EXPECT_EQ(dump.job().outputPath, q(dir.file("out.srm")));
    EXPECT_EQ(makeJob(dump.job()) != nullptr, true);

    // Without -o, Info runs for the file's name.
    JobOptions named = eeprom("ea:x24c01");
    named.outputFile.clear();
    named.outputFolder = q(dir.path());
    JobPlan info = JobPlan::saveDump(named);
    EXPECT_TRUE(info.needsInfo());
    EXPECT_FALSE(info.complete(identified()));
    EXPECT_EQ(info.job().eepromSetup, "ea:x24c01");
    EXPECT_EQ(info.job().outputPath, q(dir.file("A Game.srm")));
}

// Refused before anything is read: a setup the engine does not take (a
// usage error), and a board whose writes the dumper cannot make.
TEST_F(EepromPlans, WhatCannotBeDrivenIsRefusedAtOnce) {
    const struct {
        const char* setup;
        PlanRefusal::Kind kind;
        const char* reason;
    } cases[] = {
        {"sega", PlanRefusal::Kind::Usage,
         "Bad serial EEPROM sega: 'sega' is not FAMILY:CHIP (for example sega:x24c01)."},
        {"sega:24c32", PlanRefusal::Kind::Usage,
         "Bad serial EEPROM sega:24c32: unknown EEPROM chip '24c32' (known: x24c01, 24c01, "
         "24c02, 24c04, 24c08, 24c16, 24c64, 24c65)."},
        {"acclaim2:24c02", PlanRefusal::Kind::Refused,
         "The serial EEPROM acclaim2:24c02 cannot be read: the acclaim2 board needs a byte write "
         "on the upper strobe alone at 0x200000 (SCL on D8), which the dumper cannot make."},
    };
    for (const auto& c : cases) {
        const JobPlan plan = JobPlan::saveDump(eeprom(c.setup));
        ASSERT_TRUE(plan.refused()) << c.setup;
        EXPECT_EQ(plan.refusal().kind, c.kind) << c.setup;
        EXPECT_EQ(plan.refusal().reason.toStdString(), c.reason);
        EXPECT_EQ(plan.refusal().lines, QStringList{plan.refusal().reason});
    }
    writeFile(dir.file("in.srm"), std::vector<uint8_t>(256, 1));
    JobOptions write = eeprom("acclaim2:24c02");
    write.saveFile = q(dir.file("in.srm"));
    write.knownSaveRam = SaveRamField{};
    const JobPlan plan = JobPlan::saveWrite(write);
    ASSERT_TRUE(plan.refused());
    EXPECT_NE(plan.refusal().reason.indexOf("cannot be written: the acclaim2 board needs"), -1)
        << plan.refusal().reason.toStdString();
}

// A save file is the chip's bytes: exactly its size, or longer with 0xFF
// past it; anything else is refused in one line that names the sizes.
TEST_F(EepromPlans, ASaveFileMustBeItsChipsBytes) {
    std::vector<uint8_t> padded(65536, 0xFF);
    std::fill(padded.begin(), padded.begin() + 128, 0x5A);
    std::vector<uint8_t> dirty = padded;
    dirty[200] = 0;
    const struct {
        const char* name;
        const char* setup;
        std::vector<uint8_t> file;
        const char* refusal; // nullptr: taken
        const char* firstLine;
    } cases[] = {
        {"exact", "sega:x24c01", std::vector<uint8_t>(128, 7), nullptr,
         "The file is the EEPROM's bytes (128 bytes)."},
        {"padded with 0xFF", "sega:x24c01", padded, nullptr,
         "The file is the EEPROM's bytes, then 0xFF (65536 bytes)."},
        {"either chip", "codemasters:24c16/24c08", std::vector<uint8_t>(1024, 7), nullptr,
         "The file is the EEPROM's bytes (1024 bytes)."},
        {"short", "sega:24c02", std::vector<uint8_t>(255, 7),
         "has 255 bytes: the serial EEPROM sega:24c02 holds 256 bytes (24c02) (a longer file only "
         "with 0xFF past them).",
         nullptr},
        {"not blank past the chip", "sega:x24c01", dirty,
         "has 65536 bytes: the serial EEPROM sega:x24c01 holds 128 bytes (x24c01)", nullptr},
        {"neither chip", "codemasters:24c16/24c08", std::vector<uint8_t>(1500, 7),
         "has 1500 bytes: the serial EEPROM codemasters:24c16/24c08 holds 2048 bytes (24c16) or "
         "1024 bytes (24c08)",
         nullptr},
    };
    for (const auto& c : cases) {
        writeFile(dir.file("in.srm"), c.file);
        JobOptions o = eeprom(c.setup);
        o.saveFile = q(dir.file("in.srm"));
        o.knownSaveRam = SaveRamField{};
        o.knownName = "A Game";
        const JobPlan plan = JobPlan::saveWrite(o);
        if (c.refusal) {
            ASSERT_TRUE(plan.refused()) << c.name;
            EXPECT_EQ(plan.refusal().lines.size(), 1) << c.name;
            EXPECT_NE(plan.refusal().reason.indexOf(q(c.refusal)), -1)
                << c.name << ": " << plan.refusal().reason.toStdString();
            continue;
        }
        ASSERT_FALSE(plan.refused()) << c.name << plan.refusal().reason.toStdString();
        ASSERT_TRUE(plan.isComplete()) << c.name;
        EXPECT_EQ(plan.job().operation, jobwire::WriteSave);
        EXPECT_EQ(plan.job().eepromSetup, c.setup);
        EXPECT_EQ(plan.job().writeImage, c.file) << c.name;
        EXPECT_EQ(plan.job().keptName, "A Game");
        EXPECT_EQ(plan.launchLines().value(0), c.firstLine) << c.name;
    }
}

// Left to the cartridge, the save is the EEPROM its row names (both chips
// where the sources differ); a size the user gives, or SRAM said, is SRAM.
TEST_F(EepromPlans, TheCartridgesRowNamesItsEeprom) {
    InfoOutcome info = identified();
    info.saveRam.status = SaveRamField::None;
    info.ramSizePreset = 0;
    info.ramTypePreset = 1;
    info.save.kind = SaveKind::Eeprom;
    info.save.eepromFamily = "codemasters";
    info.save.eepromChip = "24c16";
    info.save.eepromAltChip = "24c08";
    info.save.bytes = 2048;
    JobOptions o = given();
    o.saveSize.reset();
    JobPlan dump = JobPlan::saveDump(o);
    ASSERT_TRUE(dump.needsInfo());
    EXPECT_FALSE(dump.complete(info));
    EXPECT_EQ(dump.job().eepromSetup, "codemasters:24c16/24c08");
    EXPECT_EQ(dump.job().scriptPath, "");

    writeFile(dir.file("in.srm"), std::vector<uint8_t>(2048, 3));
    o.saveFile = q(dir.file("in.srm"));
    JobPlan write = JobPlan::saveWrite(o);
    ASSERT_TRUE(write.needsInfo());
    EXPECT_FALSE(write.complete(info));
    EXPECT_EQ(write.job().eepromSetup, "codemasters:24c16/24c08");
    EXPECT_EQ(write.job().keptName, "A Game");

    // The user's size: the SRAM dump the user asked for, by the script.
    JobOptions sram = given();
    JobPlan asked = JobPlan::saveDump(sram);
    ASSERT_TRUE(asked.isComplete());
    EXPECT_EQ(asked.job().eepromSetup, "");
    EXPECT_EQ(asked.job().scriptPath, script);

    // An unknown cartridge is written as the user's EEPROM says, without
    // a board or a size.
    JobOptions unknown = eeprom("sega:x24c01");
    writeFile(dir.file("in.srm"), std::vector<uint8_t>(128, 3));
    unknown.saveFile = q(dir.file("in.srm"));
    JobPlan blind = JobPlan::saveWrite(unknown);
    ASSERT_TRUE(blind.needsInfo());
    InfoOutcome none;
    none.result = InfoResult::NotIdentified;
    none.proposedName = "HEADER NAME";
    EXPECT_FALSE(blind.complete(none));
    EXPECT_EQ(blind.job().keptName, "HEADER NAME");
}

// A backup reads the row's EEPROM with the program, after the ROM (no
// runner kept for it), and says why a save it cannot read is missing.
TEST_F(EepromPlans, ABackupTakesTheEeprom) {
    InfoOutcome info = identified();
    info.saveRam.status = SaveRamField::None;
    info.ramSizePreset = 0;
    info.save.kind = SaveKind::Eeprom;
    info.save.eepromFamily = "sega";
    info.save.eepromChip = "x24c01";
    JobOptions o = given();
    o.outputFile.clear();
    o.outputFolder = q(dir.path());
    JobPlan backup = JobPlan::backup(o);
    EXPECT_FALSE(backup.complete(info));
    ASSERT_TRUE(backup.saveJob().has_value());
    EXPECT_EQ(backup.saveJob()->eepromSetup, "sega:x24c01");
    EXPECT_EQ(backup.saveJob()->operation, jobwire::DumpSave);
    EXPECT_EQ(backup.saveJob()->outputPath, q(dir.file("A Game.srm")));
    EXPECT_FALSE(backup.job().keepRunner);
    EXPECT_TRUE(backup.backupSaveMissing().isEmpty());

    info.save.eepromFamily.clear();
    info.save.eepromChip.clear();
    JobPlan unknown = JobPlan::backup(o);
    EXPECT_FALSE(unknown.complete(info));
    EXPECT_FALSE(unknown.saveJob().has_value());
    EXPECT_EQ(unknown.backupSaveMissing(),
              "The cartridge saves to a serial EEPROM whose wiring is not known: give it "
              "(--ram-type eep --eeprom FAMILY:CHIP).");
    // SRAM said: the EEPROM is left alone.
    o.ramType = 0;
    info.save.eepromFamily = "sega";
    info.save.eepromChip = "x24c01";
    JobPlan sram = JobPlan::backup(o);
    EXPECT_FALSE(sram.complete(info));
    EXPECT_FALSE(sram.saveJob().has_value());
}

// A flash write needs no Info: the file, read whole, is the job's input;
// the folder its old contents go to must be there to make.
TEST(FlashPlans, AFlashWriteIsItsFileAndItsFolder) {
    TempDir dir;
    const std::vector<uint8_t> rom = pseudoRandomBytes(0x20001, 3);
    writeFile(dir.file("game.md"), rom);
    writeFile(dir.file("afile"), {1});
    const QByteArray before = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.file("data")));
    JobOptions o;
    o.romFile = q(dir.file("game.md"));
    const JobPlan plan = JobPlan::flashWrite(o);
    EXPECT_FALSE(plan.refused()) << plan.refusal().reason.toStdString();
    EXPECT_FALSE(plan.needsInfo());
    EXPECT_TRUE(plan.isComplete());
    EXPECT_TRUE(plan.job().writeImage == rom);
    EXPECT_EQ(plan.launchLines(),
              QStringList{"Writing the ROM file to the flash cartridge:\n" + o.romFile});
    EXPECT_TRUE(QDir(romBackupFolder()).exists());
    EXPECT_EQ(romBackupFolder().toStdString(), dir.file("data") + "/roduvo/roms-before-write");
    EXPECT_EQ(keptRomName("Game", QDateTime(QDate(2027, 1, 2), QTime(3, 4, 5)), 2),
              romBackupFolder() + "/Game 2027-01-02 030405 (2).md");

    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.file("afile")));
    const JobPlan nowhere = JobPlan::flashWrite(o);
    qputenv("XDG_DATA_HOME", before);
    ASSERT_TRUE(nowhere.refused());
    EXPECT_EQ(nowhere.refusal().reason.toStdString(),
              "The folder " + dir.file("afile") +
                  "/roduvo/roms-before-write for the flash's contents kept before a write "
                  "cannot be made.");
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromUtf8(product::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromUtf8(product::kApplicationName));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
