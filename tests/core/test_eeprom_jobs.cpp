// The EEPROM save jobs (core/eeprom_jobs.h) on the emulated dumper in this
// process: the dumper model with an EEPROM board takes the jobs' command
// files and DUMP.ROM reads as the FUSE front end hands them over, so every
// family and chip can be driven through the jobs in seconds. The same jobs
// run against a mounted roduvo-emu in tests/e2e/test_cli_eeprom.cpp.
#include "core/eeprom_jobs.h"
#include "core/job_steps.h"
#include "core/runner_client.h"
#include "core/save_backups.h"
#include "device/bus.h"
#include "device/bus_port.h"
#include "device/command_block.h"
#include "eeprom/eeprom_rows.h"
#include "emulator/chips/eeprom_bus_chip.h"
#include "emulator/dumper_model.h"
#include "product_facts.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <random>
#include <set>

using namespace testsupport;

void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

std::vector<uint8_t> randomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes)
        byte = uint8_t(random());
    return bytes;
}

// The dumper's files as the program writes and reads them, in this process:
// CMD.CMD written whole, DUMP.ROM read. It counts both, and can make chosen
// reads see the SDA line flipped (a dirty contact on that one read).
class DumperPort : public BusPort {
  public:
    DumperPort(DumperModel& dumper, const EepromWiring& wiring)
        : dumper_(dumper), sdaAddress_(wiring.sdaInAddress), sdaBit_(wiring.sdaInBit) {}
    bool write(const BusWrite* writes, size_t count) override {
        ++files;
        CommandFile file;
        for (size_t i = 0; i < count; ++i)
            file.add(makeBusWriteBlock(int32_t(writes[i].address), writes[i].value));
        sealBlocks(file.data(), file.length());
        return dumper_.truncateCommand(0) == 0 &&
               dumper_.writeCommand(file.data(), size_t(file.length()), 0) == file.length();
    }
    using BusPort::write;
    bool read(uint32_t address, uint8_t* destination, uint32_t length) override {
        const unsigned n = reads++;
        if (dumper_.read(DumperModel::File::DumpRom, destination, length, address) != int(length))
            return false;
        if (flips.count(n) && sdaAddress_ >= address && sdaAddress_ < address + length) {
            // The byte on D7-D0 at an odd address, the word's at an even one.
            const uint32_t at = sdaAddress_ - address;
            if (sdaAddress_ & 1)
                destination[at] ^= uint8_t(1 << sdaBit_);
            else if (sdaBit_ >= 8)
                destination[at] ^= uint8_t(1 << (sdaBit_ - 8));
            else
                destination[at + 1] ^= uint8_t(1 << sdaBit_);
        }
        return true;
    }
    unsigned files = 0, reads = 0;
    std::set<unsigned> flips; // the reads (counted from 0) that see SDA flipped

  private:
    DumperModel& dumper_;
    uint32_t sdaAddress_;
    uint8_t sdaBit_;
};

// A cartridge with its EEPROM in the emulated dumper, and the job's hold on
// it: bus() is that dumper's bus.
class Cartridge : public JobDumper {
  public:
    Cartridge(const std::string& setup, std::vector<uint8_t> bytes,
              const std::vector<std::string>& faults = {})
        : dumper_(EmulatorOptions{}, {randomBytes(0x100000, 9), {}, {}}, nullptr),
          port_(dumper_, *findEepromWiring(setup.substr(0, setup.find(':')))) {
        EepromOptions options;
        options.setup = setup;
        options.writeCycle = std::chrono::microseconds(200);
        for (const std::string& fault : faults) {
            if (fault == "no-ack")
                options.noAcknowledge = true;
            else if (fault.rfind("stuck-from=", 0) == 0)
                options.stuckFrom = std::stoll(fault.substr(11), nullptr, 0);
        }
        std::string error;
        EXPECT_TRUE(attachEeprom(dumper_.board(), options, std::move(bytes), &error)) << error;
    }
    std::vector<uint8_t> chipBytes() const { return dumper_.board().saveImage(); }
    DumperPort& port() { return port_; }

    Open open() override {
        held_ = true;
        return Open::Ready;
    }
    bool ready() const override { return held_; }
    std::string holder() const override { return ""; }
    bool inBootloader() const override { return false; }
    std::string folder() const override { return "/in/process"; }
    bool initialised() const override { return true; }
    void markInitialised() override {}
    InfoOutcome info(InfoPrinter&, const DatSource&, const QString&) override { return {}; }
    BusPort* bus() override {
        ++busCalls;
        return &port_;
    }
    void close() override { held_ = false; }
    int busCalls = 0;

  private:
    DumperModel dumper_;
    DumperPort port_;
    bool held_ = false;
};

class Recorder : public JobContext {
  public:
    Recorder(RunnerClient& runner, JobDumper& dumper) : JobContext(runner, dumper) {}
    QStringList lines;
    std::vector<bool> writingSeen;
    std::vector<std::pair<int, int>> progressSeen;
    // Asks for a stop once progress has passed this many bytes (-1: never).
    int stopAfter = -1;
    bool stopped = false;
    void log(const QString& text) override { lines << text; }
    void warning(const QString& text) override { lines << "warning: " + text; }
    // Called with every progress, after it is recorded.
    std::function<void(int done, int total)> onProgress;
    void progress(int done, int total) override {
        progressSeen.emplace_back(done, total);
        if (onProgress)
            onProgress(done, total);
        if (stopAfter >= 0 && done >= stopAfter && !writingSeen.empty() && writingSeen.back())
            stopped = true;
    }
    bool stopAsked() const override { return stopped; }
    void writing(bool on) override { writingSeen.push_back(on); }
    QString said() const { return lines.join('\n'); }
};

struct Pair {
    std::string family;
    std::string chip;
    std::string name() const { return family + ":" + chip; }
};

void PrintTo(const Pair& pair, std::ostream* os) {
    *os << pair.name();
}

std::vector<Pair> everyDrivablePair() {
    std::vector<Pair> pairs;
    for (const EepromWiring& wiring : eepromWirings())
        if (eepromWiringNeed(wiring).empty())
            for (const EepromChip& chip : eepromChips())
                pairs.push_back({wiring.name, chip.name});
    return pairs;
}

class Jobs : public ::testing::Test {
  protected:
    TempDir dir, data;
    NoRunnerClient runner;
    void SetUp() override { qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path())); }
    DumpJob dumpJob(const std::string& setup) {
        DumpJob job;
        job.operation = jobwire::DumpSave;
        job.eepromSetup = q(setup);
        job.outputPath = q(dir.file("save.srm"));
        return job;
    }
    DumpJob writeJob(const std::string& setup, const std::vector<uint8_t>& file) {
        DumpJob job;
        job.operation = jobwire::WriteSave;
        job.eepromSetup = q(setup);
        job.writeImage = file;
        job.keptName = "A Game";
        job.verifyAfterWrite = true;
        return job;
    }
    QStringList keptSaves() {
        QDir folder(saveBackupFolder());
        QStringList names = folder.entryList(QDir::Files, QDir::Name);
        for (QString& name : names)
            name = folder.filePath(name);
        return names;
    }
};

} // namespace

class EveryPair : public Jobs, public ::testing::WithParamInterface<Pair> {};

// The dump is the chip's bytes, read twice and agreed; the write keeps what
// was there first and reads back as the file.
TEST_P(EveryPair, TheDumpIsTheChipAndTheWriteReadsBack) {
    const EepromChip& chip = *findEepromChip(GetParam().chip);
    const std::vector<uint8_t> before = randomBytes(chip.size, 1);
    Cartridge cartridge(GetParam().name(), before);
    Recorder context(runner, cartridge);
    EepromSaveDumpJob dump(dumpJob(GetParam().name()));
    ASSERT_TRUE(dump.run(context)) << context.said().toStdString();
    EXPECT_EQ(readFile(dir.file("save.srm")), before);
    EXPECT_TRUE(context.lines.contains(
        q("Serial EEPROM: " + GetParam().name() + ", " + std::to_string(chip.size) + " bytes.")))
        << context.said().toStdString();
    EXPECT_TRUE(context.lines.contains("Reads: 2, all equal.")) << context.said().toStdString();
    EXPECT_TRUE(context.writingSeen.empty()) << "a dump never writes";
    EXPECT_EQ(context.progressSeen.back().second, int(chip.size)) << "progress counts bytes";

    const std::vector<uint8_t> file = randomBytes(chip.size, 2);
    Recorder writing(runner, cartridge);
    EepromSaveWriteJob write(writeJob(GetParam().name(), file));
    ASSERT_TRUE(write.run(writing)) << writing.said().toStdString();
    EXPECT_EQ(cartridge.chipBytes(), file);
    EXPECT_EQ(writing.lines.last(),
              QString("Save EEPROM written and verified (%1 bytes).").arg(chip.size));
    EXPECT_TRUE(isVerdictLine(writing.lines.last()));
    const QStringList kept = keptSaves();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(readFile(kept[0].toStdString()), before);
    EXPECT_TRUE(
        writing.lines.contains("The save that was on the cartridge is kept in " + kept[0] + "."));
    EXPECT_EQ(writing.writingSeen, (std::vector<bool>{true, false}));
}

INSTANTIATE_TEST_SUITE_P(FamilyTimesChip, EveryPair, ::testing::ValuesIn(everyDrivablePair()),
                         [](const ::testing::TestParamInfo<Pair>& info) {
                             std::string name = info.param.family + "_" + info.param.chip;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

// A dirty contact that flips one read of the data line: the two passes
// differ, the block is read again until it agrees, and the dump is right.
TEST_F(Jobs, ADumpThatDiffersIsReadAgainUntilItAgrees) {
    const std::vector<uint8_t> before = randomBytes(128, 3);
    Cartridge cartridge("sega:x24c01", before);
    cartridge.port().flips = {300}; // a data bit of the first pass
    Recorder context(runner, cartridge);
    EepromSaveDumpJob dump(dumpJob("sega:x24c01"));
    ASSERT_TRUE(dump.run(context)) << context.said().toStdString();
    EXPECT_EQ(readFile(dir.file("save.srm")), before);
    EXPECT_TRUE(context.lines.contains(
        "Reads: 2; 1 block differed and was re-read until stable (2 reads of 128 bytes)."))
        << context.said().toStdString();
}

// A read-back that differs once is read again before the write is called a
// failure.
TEST_F(Jobs, AReadBackThatDiffersOnceIsReadAgain) {
    Cartridge cartridge("ea:x24c01", randomBytes(128, 4));
    Recorder again(runner, cartridge);
    const std::vector<uint8_t> file = randomBytes(128, 5);
    // Halfway through the read-back (the write's progress has reached the
    // end), one read of the data line flips.
    bool written = false;
    again.onProgress = [&](int done, int total) {
        if (!again.writingSeen.empty() && again.writingSeen.back() && done == total)
            written = true;
        else if (written && done == 64 && cartridge.port().flips.empty())
            cartridge.port().flips = {cartridge.port().reads + 3};
    };
    EepromSaveWriteJob write(writeJob("ea:x24c01", file));
    ASSERT_TRUE(write.run(again)) << again.said().toStdString();
    EXPECT_EQ(cartridge.chipBytes(), file);
    EXPECT_NE(again.said().indexOf("The read-back differed at first and agreed with the save when "
                                   "read again (3 block reads)."),
              -1)
        << again.said().toStdString();
    EXPECT_EQ(again.lines.last(), "Save EEPROM written and verified (128 bytes).");
}

// Writes from a byte on do not stick: the read-back (read again, since it
// differs) says where, and names the kept save.
TEST_F(Jobs, AStuckWriteIsCaughtByTheReadBack) {
    const std::vector<uint8_t> before = randomBytes(256, 6);
    Cartridge cartridge("acclaim1:24c02", before, {"stuck-from=0x40"});
    Recorder context(runner, cartridge);
    const std::vector<uint8_t> file = randomBytes(256, 7);
    EepromSaveWriteJob write(writeJob("acclaim1:24c02", file));
    EXPECT_FALSE(write.run(context));
    const QStringList kept = keptSaves();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(readFile(kept[0].toStdString()), before);
    size_t first = 0, differ = 0;
    for (size_t i = 0x40; i < 256; ++i)
        if (file[i] != before[i] && differ++ == 0)
            first = i;
    const auto hex2 = [](uint8_t v) { return QString("%1").arg(v, 2, 16, QChar('0')).toUpper(); };
    EXPECT_EQ(context.reason(),
              QString("The serial EEPROM does not read back as written: first difference at 0x%1 "
                      "(wrote %2, read %3); %4 bytes differ. The save that was on the cartridge "
                      "is kept in %5.")
                  .arg(QString::number(first, 16).toUpper().rightJustified(4, '0'),
                       hex2(file[first]), hex2(before[first]))
                  .arg(differ)
                  .arg(kept[0]))
        << context.said().toStdString();
    EXPECT_EQ(context.lines.last(), context.reason());
}

// No chip answers: one line, and the cartridge as it was.
TEST_F(Jobs, NoAcknowledgeEndsWithOneLineAndTheChipUntouched) {
    const std::vector<uint8_t> before = randomBytes(512, 8);
    Cartridge cartridge("sega:24c04", before, {"no-ack"});
    Recorder context(runner, cartridge);
    EepromSaveDumpJob dump(dumpJob("sega:24c04"));
    EXPECT_FALSE(dump.run(context));
    EXPECT_EQ(context.reason(), "The serial EEPROM could not be read: no EEPROM acknowledged on "
                                "sega:24c04 (SDA read at 0x200001, D0): nothing was written.");
    EXPECT_FALSE(fileExists(dir.file("save.srm")));
    Recorder writing(runner, cartridge);
    EepromSaveWriteJob write(writeJob("sega:24c04", randomBytes(512, 9)));
    EXPECT_FALSE(write.run(writing));
    EXPECT_EQ(writing.reason(),
              "The save on the serial EEPROM could not be kept: no EEPROM acknowledged on "
              "sega:24c04 (SDA read at 0x200001, D0): nothing was written.");
    EXPECT_EQ(writing.lines.last(), writing.reason());
    EXPECT_TRUE(writing.writingSeen.empty()) << "nothing was written";
    EXPECT_EQ(cartridge.chipBytes(), before);
    EXPECT_TRUE(keptSaves().isEmpty());
}

// Stopped while it writes: the current page is finished, and the job says
// how far the EEPROM is written and where the kept save is.
TEST_F(Jobs, AStopDuringTheWriteSaysWhatIsWritten) {
    const std::vector<uint8_t> before = randomBytes(1024, 10);
    Cartridge cartridge("codemasters:24c08", before);
    Recorder context(runner, cartridge);
    context.stopAfter = 300;
    const std::vector<uint8_t> file = randomBytes(1024, 11);
    EepromSaveWriteJob write(writeJob("codemasters:24c08", file));
    EXPECT_FALSE(write.run(context));
    EXPECT_EQ(context.reason(), "Canceled.");
    // Whole pages of 16 from the start, up to the page in progress when the
    // stop came (past 300 bytes); the rest as it was.
    const std::vector<uint8_t> now = cartridge.chipBytes();
    size_t written = 0;
    while (written < now.size() && now[written] == file[written])
        ++written;
    written = (written + 15) / 16 * 16; // a byte written may equal the old one
    ASSERT_GE(written, 300u);
    ASSERT_LT(written, 1024u);
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + long(written), file.begin()));
    EXPECT_TRUE(std::equal(now.begin() + long(written), now.end(), before.begin() + long(written)));
    EXPECT_EQ(context.lines.last(),
              QString("The EEPROM is written from 0x0000 to 0x%1 only; the save that was on the "
                      "cartridge is kept in %2.")
                  .arg(QString::number(written - 1, 16).toUpper().rightJustified(4, '0'),
                       keptSaves().value(0)));
    EXPECT_EQ(context.writingSeen, (std::vector<bool>{true, false}));
}

// Two chips are possible: the probe chooses before anything is read, and
// says which; a file that fits only the other one is then refused, with
// nothing written.
TEST_F(Jobs, TheProbeChoosesTheChipAndTheFileMustFitIt) {
    const std::vector<uint8_t> before = randomBytes(1024, 12);
    Cartridge cartridge("codemasters:24c08", before);
    Recorder context(runner, cartridge);
    EepromSaveDumpJob dump(dumpJob("codemasters:24c16/24c08"));
    ASSERT_TRUE(dump.run(context)) << context.said().toStdString();
    EXPECT_EQ(readFile(dir.file("save.srm")), before);
    ASSERT_FALSE(context.lines.isEmpty());
    EXPECT_TRUE(context.lines[0].startsWith("The probe chose codemasters:24c08: codemasters "
                                            "answers (SDA read at 0x380001, D7)"))
        << context.lines[0].toStdString();

    Recorder writing(runner, cartridge);
    EepromSaveWriteJob write(writeJob("codemasters:24c16/24c08", randomBytes(2048, 13)));
    EXPECT_FALSE(write.run(writing));
    EXPECT_EQ(writing.reason(), "The save file does not fit the codemasters:24c08: the file holds "
                                "2048 bytes, the 24c08 1024, and the bytes past it are not blank "
                                "(at 0x400); nothing was written.");
    EXPECT_TRUE(writing.writingSeen.empty());
    EXPECT_EQ(cartridge.chipBytes(), before);
}

// A board whose writes the dumper cannot make is refused before its first
// bus write, and names what it needs.
TEST_F(Jobs, Acclaim2IsRefusedBeforeAnyBusWrite) {
    Cartridge cartridge("acclaim2:24c02", randomBytes(256, 14));
    Recorder context(runner, cartridge);
    EepromSaveDumpJob dump(dumpJob("acclaim2:24c02"));
    EXPECT_FALSE(dump.run(context));
    EXPECT_EQ(context.reason(),
              "The serial EEPROM acclaim2:24c02 cannot be read: the acclaim2 board needs a byte "
              "write on the upper strobe alone at 0x200000 (SCL on D8), which the dumper cannot "
              "make.");
    EXPECT_EQ(cartridge.port().files + cartridge.port().reads, 0u);
    EXPECT_EQ(cartridge.busCalls, 0);
}

// A blank EEPROM (never saved to) never replaces a save that is there.
TEST_F(Jobs, ABlankSaveNeverReplacesAFile) {
    Cartridge cartridge("sega:x24c01", std::vector<uint8_t>(128, 0xFF));
    const std::vector<uint8_t> mine = randomBytes(128, 15);
    writeFile(dir.file("save.srm"), mine);
    Recorder context(runner, cartridge);
    EepromSaveDumpJob dump(dumpJob("sega:x24c01"));
    ASSERT_TRUE(dump.run(context)) << context.said().toStdString();
    EXPECT_TRUE(dump.result().suspectSave);
    EXPECT_EQ(readFile(dir.file("save.srm")), mine);
    EXPECT_EQ(readFile(dir.file("save (suspect).srm")), std::vector<uint8_t>(128, 0xFF));
    EXPECT_TRUE(
        context.lines.contains("Hint: every byte of the EEPROM is 0xFF: it holds no save."));
    EXPECT_EQ(context.lines.last(), "The save is suspect: " + q(dir.file("save.srm")) +
                                        " is kept as it was; the new save is " +
                                        q(dir.file("save (suspect).srm")) + ".");
    EXPECT_FALSE(context.said().contains("Reads:")) << "a blank save is read once";
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromUtf8(product::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromUtf8(product::kApplicationName));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
