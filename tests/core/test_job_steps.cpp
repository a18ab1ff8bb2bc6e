// Each cartridge job's steps (core/cartridge_jobs.h) against a fake runner
// client and a fake dumper: what each step asks the runner, in which order,
// what the job says, what it writes, and where it stops. No process, no
// emulator: the runner's side is played from a script per step.
#include "core/cartridge_jobs.h"
#include "core/image_sink.h"
#include "core/job_steps.h"
#include "core/runner_client.h"
#include "core/save_backups.h"
#include "product_facts.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <deque>
#include <functional>

using namespace testsupport;

// Texts in a failure message as text.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// What the fake runner does for one step.
struct Act {
    std::vector<jobwire::HostMessage> before; // host messages before the bytes
    std::vector<uint8_t> bytes;               // the image's bytes, in one frame
    QStringList texts;                        // the script's prints
    std::vector<jobwire::HostMessage> after;
    bool result = true;
    QString scriptFailure;
    uint8_t functions = 0;
    std::vector<ImagePart> parts; // declared before the bytes, when any
    RunnerEnd::How how = RunnerEnd::How::Result;
    int signal = 0;
    // Called midway (after the bytes): a test asks for a stop there.
    std::function<void()> midway;
};

class FakeRunner : public RunnerClient {
  public:
    std::deque<Act> acts;
    std::vector<RunnerRequest> requests;

    RunnerEnd run(const RunnerRequest& request, RunnerListener& listener) override {
        requests.push_back(request);
        RunnerEnd end;
        if (acts.empty()) {
            end.how = RunnerEnd::How::NoResult;
            return end;
        }
        Act act = acts.front();
        acts.pop_front();
        for (jobwire::HostMessage m : act.before)
            listener.hostMessage(m, {});
        if (request.operation == jobwire::Inspect)
            listener.scriptFunctions(act.functions);
        if (!act.parts.empty() && !listener.imageParts(act.parts)) {
            end.how = RunnerEnd::How::Broken;
            end.fault = RunnerFault::MalformedParts;
            return end;
        }
        for (const QString& text : act.texts)
            listener.scriptText(text);
        if (!act.bytes.empty()) {
            uint8_t* space = listener.imageSpace(uint32_t(act.bytes.size()));
            if (!space) {
                end.how = RunnerEnd::How::Broken;
                end.fault = RunnerFault::BytesPastImage;
                end.faultDetail = uint32_t(act.bytes.size());
                return end;
            }
            std::copy(act.bytes.begin(), act.bytes.end(), space);
            listener.imageBytes(uint32_t(act.bytes.size()));
        }
        if (act.midway)
            act.midway();
        if (listener.stopAsked()) {
            end.how = RunnerEnd::How::Stopped;
            return end;
        }
        for (jobwire::HostMessage m : act.after)
            listener.hostMessage(m, {});
        end.how = act.how;
        end.signal = act.signal;
        end.result = act.result;
        end.scriptFailure = act.scriptFailure;
        return end;
    }
};

class FakeDumper : public JobDumper {
  public:
    Open opens = Open::Ready;
    bool bootloader = false;
    bool held = false;
    bool isInitialised = false;
    int openCalls = 0;
    InfoOutcome outcome;
    QStringList infoLines = {"--Device information--"};

    Open open() override {
        ++openCalls;
        held = opens == Open::Ready;
        return opens;
    }
    bool ready() const override { return held; }
    std::string holder() const override { return "roduvo-cli, process 4711"; }
    bool inBootloader() const override { return bootloader; }
    std::string folder() const override { return "/fake/dumper"; }
    bool initialised() const override { return isInitialised; }
    void markInitialised() override { isInitialised = true; }
    InfoOutcome info(InfoPrinter& out, const DatSource&, const QString&) override {
        if (!held && open() != Open::Ready) {
            out.line("Can not found dump device.");
            InfoOutcome none;
            return none;
        }
        for (const QString& line : infoLines)
            out.line(line);
        return outcome;
    }
    BusPort* bus() override { return nullptr; }
    void close() override { held = false; }
};

class Recorder : public JobContext {
  public:
    Recorder(RunnerClient& runner, JobDumper& dumper) : JobContext(runner, dumper) {}
    QStringList lines;
    std::vector<std::pair<int, int>> progressSeen;
    std::vector<bool> writingSeen;
    bool stop = false;
    void log(const QString& text) override { lines << text; }
    void warning(const QString& text) override { lines << "warning: " + text; }
    void progress(int done, int total) override { progressSeen.emplace_back(done, total); }
    bool stopAsked() const override { return stop; }
    void writing(bool on) override { writingSeen.push_back(on); }
};

std::vector<uint8_t> bytesOf(uint32_t size, uint8_t seed) {
    std::vector<uint8_t> b(size);
    for (uint32_t i = 0; i < size; ++i)
        b[i] = uint8_t(seed + i * 7 + (i >> 8));
    return b;
}

Act dumpOf(const std::vector<uint8_t>& bytes, bool rom = true) {
    Act a;
    a.before = {rom ? jobwire::StartRom : jobwire::StartSave};
    a.bytes = bytes;
    a.after = {rom ? jobwire::FinishRom : jobwire::FinishSave};
    return a;
}

class Steps : public ::testing::Test {
  protected:
    TempDir dir, data;
    FakeRunner runner;
    FakeDumper dumper;
    Recorder context{runner, dumper};
    DumpJob job;

    void SetUp() override {
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path()));
        job.scriptPath = q(dir.file("board.nut"));
        job.outputPath = q(dir.file("out.bin"));
        job.datFiles.clear();
    }
    std::vector<uint8_t> fileAt(const QString& path) { return readFile(path.toStdString()); }
    // The saves kept before a write, oldest name first.
    QStringList keptSaves() {
        QDir folder(saveBackupFolder());
        QStringList names = folder.entryList(QDir::Files, QDir::Name);
        for (QString& name : names)
            name = folder.filePath(name);
        return names;
    }
};

} // namespace

// A ROM dump: the dumper taken, one step of the runner on its drive, the
// image written whole, the report, the verdict.
TEST_F(Steps, ARomDumpReadsWritesAndJudges) {
    const std::vector<uint8_t> rom = bytesOf(0x1000, 1);
    job.operation = jobwire::DumpRom;
    job.romSize = 0x1000;
    runner.acts = {dumpOf(rom)};
    RomDumpJob dump(job);
    ASSERT_TRUE(dump.run(context)) << context.lines.join('\n').toStdString();
    ASSERT_EQ(runner.requests.size(), 1u);
    EXPECT_EQ(runner.requests[0].operation, jobwire::DumpRom);
    EXPECT_EQ(runner.requests[0].romSize, 0x1000u);
    EXPECT_EQ(runner.requests[0].driveFolder, "/fake/dumper");
    EXPECT_EQ(fileAt(job.outputPath), rom);
    EXPECT_EQ(dump.result().placedPath, job.outputPath);
    const QString verdicts[] = {"Verdict: verified", "Verdict: good", "Verdict: suspect"};
    ASSERT_GE(dump.result().verdict, 0);
    EXPECT_EQ(context.lines.first(), "Start dump rom...");
    EXPECT_EQ(context.lines[1], "Dump rom finish.");
    EXPECT_EQ(context.lines.last(), verdicts[dump.result().verdict]);
    EXPECT_EQ(context.progressSeen.back(), std::make_pair(0x1000, 0x1000));
    EXPECT_TRUE(dumper.initialised()) << "the runner's messages say it is";
}

// Where a step stops: the line it says, the reason, and no file.
TEST_F(Steps, AFailingDumpLeavesTheDestinationAlone) {
    const struct {
        const char* name;
        Act act;
        const char* line;
    } cases[] = {
        {"short", dumpOf(bytesOf(0x100, 2)), "The script read 256 of 4096 bytes."},
        {"device stopped",
         [] {
             Act a = dumpOf(bytesOf(0x100, 2));
             a.after = {jobwire::DeviceStopped, jobwire::FinishRom};
             return a;
         }(),
         "The dumper stopped answering at 0x0 (0 of 0 bytes of the image read). Plug it back in "
         "and start the job again; the destination is untouched."},
        {"script error",
         [] {
             Act a = dumpOf({});
             a.result = false;
             a.scriptFailure = "bad board";
             return a;
         }(),
         "The mapper script failed: bad board"},
        {"crash",
         [] {
             Act a = dumpOf({});
             a.how = RunnerEnd::How::Crashed;
             a.signal = 11;
             return a;
         }(),
         "The mapper script crashed (signal 11)."},
        {"no memory",
         [] {
             Act a = dumpOf({});
             a.how = RunnerEnd::How::NoMemory;
             return a;
         }(),
         "The mapper script ran out of memory."},
        {"too many bytes", dumpOf(bytesOf(0x1001, 2)),
         "The job runner misbehaved: 4097 bytes past the end of the image"},
        {"no result",
         [] {
             Act a = dumpOf({});
             a.how = RunnerEnd::How::NoResult;
             return a;
         }(),
         "The job runner ended without a result (exit status 0)."},
    };
    for (const auto& c : cases) {
        writeFile(job.outputPath.toStdString(), {9, 9});
        FakeRunner runner;
        FakeDumper dumper;
        Recorder context(runner, dumper);
        job.operation = jobwire::DumpRom;
        job.romSize = 0x1000;
        runner.acts = {c.act};
        RomDumpJob dump(job);
        EXPECT_FALSE(dump.run(context)) << c.name;
        EXPECT_TRUE(context.lines.contains(QString::fromUtf8(c.line)))
            << c.name << ": " << context.lines.join('|').toStdString();
        EXPECT_FALSE(context.reason().isEmpty()) << c.name;
        EXPECT_EQ(fileAt(job.outputPath), (std::vector<uint8_t>{9, 9})) << c.name;
    }
}

// The dumper cannot be had: said in one line, and the runner is never
// asked.
TEST_F(Steps, NoDumperNoStep) {
    const struct {
        JobDumper::Open open;
        bool bootloader;
        const char* line;
    } cases[] = {
        {JobDumper::Open::NoDevice, false, "Can not found device."},
        {JobDumper::Open::Busy, false,
         "The dumper is busy with another job (roduvo-cli, process 4711)."},
        {JobDumper::Open::LockFailed, false, "Can not lock the dumper: roduvo-cli, process 4711"},
        {JobDumper::Open::Ready, true,
         "The dumper is waiting in its bootloader: run the firmware update to finish it."},
    };
    for (const auto& c : cases) {
        FakeRunner runner;
        FakeDumper dumper;
        dumper.opens = c.open;
        dumper.bootloader = c.bootloader;
        Recorder context(runner, dumper);
        job.operation = jobwire::DumpSave;
        job.saveSize = 0x100;
        std::vector<std::unique_ptr<CartridgeJob>> jobs;
        jobs.push_back(makeJob(job));
        jobs.push_back(std::make_unique<SaveWriteJob>(job));
        for (const std::unique_ptr<CartridgeJob>& j : jobs) {
            context.lines.clear();
            context.replaceReason(QString());
            EXPECT_FALSE(j->run(context));
            EXPECT_EQ(context.lines, QStringList{QString::fromUtf8(c.line)});
            EXPECT_EQ(context.reason(), QString::fromUtf8(c.line));
        }
        EXPECT_TRUE(runner.requests.empty());
    }
}

// A suspect ROM over a file that is there goes beside it; with force it
// replaces it.
TEST_F(Steps, ASuspectDumpGoesBeside) {
    const std::vector<uint8_t> blank(0x800, 0xFF);
    for (const bool force : {false, true}) {
        writeFile(job.outputPath.toStdString(), {1});
        QFile::remove(q(dir.file("out (suspect).bin")));
        FakeRunner runner;
        Recorder context(runner, dumper);
        job.operation = jobwire::DumpRom;
        job.romSize = 0x800;
        job.force = force;
        runner.acts = {dumpOf(blank)};
        RomDumpJob dump(job);
        ASSERT_TRUE(dump.run(context));
        EXPECT_EQ(dump.result().verdict, int(RomReport::Suspect));
        if (force) {
            EXPECT_EQ(fileAt(job.outputPath), blank);
            EXPECT_EQ(dump.result().placedPath, job.outputPath);
        } else {
            EXPECT_EQ(fileAt(job.outputPath), std::vector<uint8_t>{1});
            EXPECT_EQ(fileAt(q(dir.file("out (suspect).bin"))), blank);
            EXPECT_EQ(context.lines.last(), "The dump is suspect: " + job.outputPath +
                                                " is kept as it was; the new image is " +
                                                q(dir.file("out (suspect).bin")) + ".");
        }
    }
}

// A save of one value never replaces a save that is there: it goes beside
// it (or over it with force), and says so; to a new file it is written as
// any save, with its hint.
TEST_F(Steps, ASaveOfOneValueNeverReplacesAFile) {
    const std::vector<uint8_t> blank(0x400, 0xFF);
    const struct {
        const char* name;
        bool existing, force;
        bool suspect;
    } cases[] = {{"new file", false, false, false},
                 {"over a save", true, false, true},
                 {"forced over a save", true, true, true}};
    for (const auto& c : cases) {
        QFile::remove(job.outputPath);
        QFile::remove(q(dir.file("out (suspect).bin")));
        if (c.existing)
            writeFile(job.outputPath.toStdString(), {7, 7});
        FakeRunner runner;
        Recorder context(runner, dumper);
        job.operation = jobwire::DumpSave;
        job.saveSize = 0x400;
        job.force = c.force;
        runner.acts = {dumpOf(blank, false)};
        SaveDumpJob dump(job);
        ASSERT_TRUE(dump.run(context)) << c.name;
        EXPECT_EQ(dump.result().suspectSave, c.suspect) << c.name;
        EXPECT_TRUE(context.lines.contains("Hint: every byte of the save is 0xFF: the cartridge "
                                           "may have no save RAM, or it was not switched on."))
            << c.name;
        const bool beside = c.existing && !c.force;
        const std::vector<uint8_t> kept = {7, 7};
        EXPECT_EQ(fileAt(job.outputPath), beside ? kept : blank) << c.name;
        if (beside) {
            EXPECT_EQ(fileAt(q(dir.file("out (suspect).bin"))), blank);
            EXPECT_EQ(context.lines.last(), "The save is suspect: " + job.outputPath +
                                                " is kept as it was; the new save is " +
                                                q(dir.file("out (suspect).bin")) + ".");
        }
    }
    // A save of many values replaces the one there.
    writeFile(job.outputPath.toStdString(), {7, 7});
    runner.acts = {dumpOf(bytesOf(0x400, 3), false)};
    SaveDumpJob dump(job);
    job.force = false;
    ASSERT_TRUE(dump.run(context));
    EXPECT_FALSE(dump.result().suspectSave);
    EXPECT_EQ(fileAt(job.outputPath), bytesOf(0x400, 3));
}

// A packed save keeps the chip's lane only.
TEST_F(Steps, APackedSaveKeepsItsLane) {
    const std::vector<uint8_t> bus = bytesOf(0x100, 4);
    job.operation = jobwire::DumpSave;
    job.saveSize = 0x100;
    job.saveFileLayout = SaveFileLayout::Packed;
    job.saveLanes = SaveRamLayout::EvenBytes;
    runner.acts = {dumpOf(bus, false)};
    SaveDumpJob dump(job);
    ASSERT_TRUE(dump.run(context));
    std::vector<uint8_t> even;
    for (size_t i = 0; i < bus.size(); i += 2)
        even.push_back(bus[i]);
    EXPECT_EQ(fileAt(job.outputPath), even);
}

// A save write: its four steps in order on one runner (a look at the
// script, the keep-read, the write, the read-back), the save kept under a
// name of its own, the cartridge written from the write to the end.
TEST_F(Steps, ASaveWriteKeepsWritesAndReadsBack) {
    const std::vector<uint8_t> old = bytesOf(0x200, 5);
    const std::vector<uint8_t> fresh = bytesOf(0x200, 6);
    job.operation = jobwire::WriteSave;
    job.writeImage = fresh;
    job.saveLanes = SaveRamLayout::OddBytes;
    job.verifyAfterWrite = true;
    job.keptName = "A Game";
    Act look;
    look.functions = jobwire::HasSaveDump | jobwire::HasSaveWrite;
    Act write;
    write.before = {jobwire::StartWrite};
    write.after = {jobwire::FinishWrite};
    runner.acts = {look, dumpOf(old, false), write, dumpOf(fresh, false)};
    ASSERT_TRUE(makeSaveBackupFolder());
    SaveWriteJob writeJob(job);
    ASSERT_TRUE(writeJob.run(context)) << context.lines.join('\n').toStdString();

    ASSERT_EQ(runner.requests.size(), 4u);
    EXPECT_EQ(runner.requests[0].operation, jobwire::Inspect);
    EXPECT_EQ(runner.requests[1].operation, jobwire::DumpSave);
    EXPECT_EQ(runner.requests[1].saveSize, 0x200u);
    EXPECT_EQ(runner.requests[2].operation, jobwire::WriteSave);
    EXPECT_EQ(runner.requests[2].writeImage, fresh);
    EXPECT_EQ(runner.requests[3].operation, jobwire::DumpSave);
    EXPECT_TRUE(runner.requests[0].keep && runner.requests[1].keep && runner.requests[2].keep);
    EXPECT_FALSE(runner.requests[3].keep);
    EXPECT_TRUE(runner.requests[0].writeImage.empty()) << "only the write carries the image";

    const QStringList kept = keptSaves();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(fileAt(kept[0]), old);
    EXPECT_TRUE(QFileInfo(kept[0]).fileName().startsWith("A Game ")) << kept[0].toStdString();
    EXPECT_TRUE(
        context.lines.contains("The save that was on the cartridge is kept in " + kept[0] + "."));
    EXPECT_EQ(context.lines.last(), "Save RAM written and verified (256 bytes).");
    EXPECT_EQ(context.writingSeen, (std::vector<bool>{true, false}));
}

// What a save write says where it stops, and what it has not done.
TEST_F(Steps, ASaveWriteStopsSayingWhatIsLeft) {
    const std::vector<uint8_t> old = bytesOf(0x100, 7);
    const std::vector<uint8_t> fresh = bytesOf(0x100, 8);
    std::vector<uint8_t> differs = fresh;
    differs[0x41] ^= 0xFF;
    Act look;
    look.functions = jobwire::HasSaveWrite;
    Act noWrite;
    noWrite.functions = jobwire::HasSaveDump;
    Act write;
    write.before = {jobwire::StartWrite};
    write.after = {jobwire::FinishWrite};
    Act stoppedWrite = write;
    bool* stop = nullptr;
    stoppedWrite.midway = [&stop] { *stop = true; };
    const struct {
        const char* name;
        std::vector<Act> acts;
        size_t requests;
        const char* last;
    } cases[] = {
        {"no save_write",
         {noWrite},
         1,
         "The board script board.nut has no save_write: it cannot write save RAM."},
        {"stopped mid-write",
         {look, dumpOf(old, false), stoppedWrite},
         3,
         "The save RAM may now be partly written; the save that was on the cartridge is kept "
         "in KEPT."},
        {"reads back otherwise",
         {look, dumpOf(old, false), write, dumpOf(differs, false)},
         4,
         "The save RAM does not read back as written: first difference at 0x200041 (wrote "
         "HEX, read NOT); 1 bytes differ. The save that was on the cartridge is kept in KEPT."},
        {"reads back short",
         {look, dumpOf(old, false), write, dumpOf({1, 2}, false)},
         4,
         "The save RAM was written (128 bytes) but not read back: it is not verified. The save "
         "that was on the cartridge is kept in KEPT."},
    };
    for (const auto& c : cases) {
        for (const QString& file : keptSaves())
            QFile::remove(file);
        FakeRunner runner;
        Recorder context(runner, dumper);
        stop = &context.stop;
        job.operation = jobwire::WriteSave;
        job.writeImage = fresh;
        job.verifyAfterWrite = true;
        runner.acts.assign(c.acts.begin(), c.acts.end());
        SaveWriteJob writeJob(job);
        EXPECT_FALSE(writeJob.run(context)) << c.name;
        EXPECT_EQ(runner.requests.size(), c.requests) << c.name;
        const QStringList kept = keptSaves();
        QString last = QString::fromUtf8(c.last);
        if (!kept.isEmpty())
            last.replace("KEPT", kept[0]);
        last.replace("HEX", QStringLiteral("%1").arg(fresh[0x41], 2, 16, QChar('0')).toUpper());
        last.replace("NOT",
                     QStringLiteral("%1").arg(uint8_t(~fresh[0x41]), 2, 16, QChar('0')).toUpper());
        EXPECT_EQ(context.lines.last(), last) << c.name;
        if (c.requests > 1) {
            ASSERT_EQ(kept.size(), 1) << c.name;
            EXPECT_EQ(fileAt(kept[0]), old) << c.name;
        } else {
            EXPECT_TRUE(kept.isEmpty()) << "nothing read, nothing kept";
        }
    }
}

// Two saves kept in the same second for cartridges of one name: two files.
// The name is taken when the file is made, never beforehand.
TEST_F(Steps, SavesKeptAtOnceKeepTheirOwnNames) {
    ASSERT_TRUE(makeSaveBackupFolder());
    const QDateTime when = QDateTime::currentDateTime();
    const auto names = [when](int n) { return keptSaveName("Same Title", when, n); };
    ImageSink first, second;
    for (ImageSink* sink : {&first, &second}) {
        ASSERT_TRUE(sink->prepare(ImageSink::Shape{4, false, SaveFileLayout::Bus, SaveLanes(SaveRamLayout::Word)},
                                  names(1)));
        uint8_t* space = sink->space(4);
        ASSERT_NE(space, nullptr);
        std::fill(space, space + 4, sink == &first ? 1 : 2);
        sink->took(4);
    }
    QString placedFirst, placedSecond, reason;
    ASSERT_TRUE(first.place(names(1), ImageSink::Placement::OwnName, &placedFirst, &reason, names));
    ASSERT_TRUE(
        second.place(names(1), ImageSink::Placement::OwnName, &placedSecond, &reason, names));
    EXPECT_EQ(placedFirst, names(1));
    EXPECT_EQ(placedSecond, names(2));
    EXPECT_EQ(fileAt(placedFirst), (std::vector<uint8_t>{1, 1, 1, 1}));
    EXPECT_EQ(fileAt(placedSecond), (std::vector<uint8_t>{2, 2, 2, 2}));
}

// A script's line that reads like one of the program's outcome lines is
// shown escaped; other lines pass as they are.
TEST(ScriptText, OutcomeLinesAreEscaped) {
    const struct {
        const char* printed;
        const char* shown;
    } cases[] = {
        {">Success!", "\\x3eSuccess!"},
        {">Operation failure.", "\\x3eOperation failure."},
        {"Verdict: good", "\\x56erdict: good"},
        {"The dump is suspect: a", "\\x54he dump is suspect: a"},
        {"Save RAM written and verified (9 bytes).",
         "\\x53ave RAM written and verified (9 bytes)."},
        {"reading\n>Success!", "reading\n\\x3eSuccess!"},
        {"Success!", "Success!"},
        {"the Verdict: good", "the Verdict: good"},
        {"bank 3", "bank 3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shownScriptText(QString::fromUtf8(c.printed)).toStdString(), c.shown);
}

// A backup: Info, the ROM on a runner kept for the save, the save, and the
// report of everything said.
TEST_F(Steps, ABackupIsInfoRomSaveAndReport) {
    TempDir out;
    writeFile(dir.file("board.nut"), {'x'});
    JobOptions options;
    options.outputFolder = q(out.path());
    dumper.outcome.result = InfoResult::Identified;
    dumper.outcome.romSizePreset = 0x1000;
    dumper.outcome.mapperTypePreset = 0;
    dumper.outcome.saveRam.status = SaveRamField::Present;
    dumper.outcome.saveRam.layout = SaveRamLayout::OddBytes;
    dumper.outcome.ramSizePreset = 0x100;
    dumper.outcome.save.kind = SaveKind::Sram;
    dumper.outcome.romSizeToDump = 0x1000;
    dumper.outcome.proposedName = "Set";
    options.script = job.scriptPath;
    options.mapperType = 0;
    const JobPlan plan = JobPlan::backup(options);
    ASSERT_FALSE(plan.refused());
    const std::vector<uint8_t> rom = bytesOf(0x1000, 9), save = bytesOf(0x100, 10);
    runner.acts = {dumpOf(rom), dumpOf(save, false)};
    PlannedJob backup(plan);
    ASSERT_TRUE(backup.run(context)) << context.lines.join('\n').toStdString();
    ASSERT_EQ(runner.requests.size(), 2u);
    EXPECT_TRUE(runner.requests[0].keep);
    EXPECT_EQ(runner.requests[1].operation, jobwire::DumpSave);
    EXPECT_EQ(readFile(out.file("Set.md")), rom);
    EXPECT_EQ(readFile(out.file("Set.srm")), save);
    const std::vector<uint8_t> raw = readFile(out.file("Set.txt"));
    const QString report =
        QString::fromUtf8(reinterpret_cast<const char*>(raw.data()), int(raw.size()));
    EXPECT_TRUE(report.startsWith("--Device information--\nReading data from ROM to file:\n"))
        << report.toStdString();
    EXPECT_TRUE(
        report.contains("Save file: the bus layout, both byte lanes from 0x200000.\nDate: "))
        << report.toStdString();
    EXPECT_EQ(dumper.openCalls, 1) << "one session for all of it";
}

// A plan that needs Info stops where Info does: no step of the runner.
TEST_F(Steps, APlanStopsWithItsInfo) {
    JobOptions options;
    options.outputFile = job.outputPath;
    dumper.outcome.result = InfoResult::NotIdentified;
    PlannedJob dump(JobPlan::romDump(options));
    EXPECT_FALSE(dump.run(context));
    EXPECT_TRUE(runner.requests.empty());
    EXPECT_EQ(context.reason(), "Can not auto detect cartridge information.");
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromUtf8(product::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromUtf8(product::kApplicationName));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// A ROM dump of the script's size (0): the image takes the size of the
// parts the script declares, before its first byte, and the report a line
// a part; parts of another size than a sized image break the runner's
// frames.
TEST_F(Steps, AnImageOfTheScriptsSizeTakesItsParts) {
    const std::vector<uint8_t> rom = bytesOf(0x1800, 3);
    job.operation = jobwire::DumpRom;
    job.romSize = 0;
    Act act = dumpOf(rom);
    act.parts = {{"main", 0, 0x1000}, {"extra", 0x300000, 0x800}};
    runner.acts = {act};
    RomDumpJob dump(job);
    ASSERT_TRUE(dump.run(context)) << context.lines.join('\n').toStdString();
    EXPECT_EQ(fileAt(job.outputPath), rom);
    EXPECT_EQ(dump.result().imageParts, act.parts);
    EXPECT_TRUE(context.lines.last().startsWith("Part extra (0x300000, 2 KB): CRC32 "))
        << context.lines.join('\n').toStdString();

    // Without parts the image of the script's size has none.
    runner.acts = {dumpOf({})};
    RomDumpJob none(job);
    EXPECT_FALSE(none.run(context));
    EXPECT_TRUE(context.reason().startsWith("The mapper script gave the image no size"))
        << context.reason().toStdString();

    job.romSize = 0x2000;
    runner.acts = {act};
    RomDumpJob sized(job);
    EXPECT_FALSE(sized.run(context));
}

// A traced job: its first step that touches the dumper starts the trace
// afresh, the later ones add to it, a look at the script is not traced.
TEST_F(Steps, ATracedSaveWriteTracesEveryStepInOneFile) {
    const std::vector<uint8_t> old = bytesOf(0x200, 5);
    const std::vector<uint8_t> fresh = bytesOf(0x200, 6);
    job.operation = jobwire::WriteSave;
    job.writeImage = fresh;
    job.verifyAfterWrite = true;
    job.keptName = "A Game";
    job.tracePath = q(dir.file("trace.txt"));
    Act look;
    look.functions = jobwire::HasSaveDump | jobwire::HasSaveWrite;
    Act write;
    write.before = {jobwire::StartWrite};
    write.after = {jobwire::FinishWrite};
    runner.acts = {look, dumpOf(old, false), write, dumpOf(fresh, false)};
    ASSERT_TRUE(makeSaveBackupFolder());
    SaveWriteJob writeJob(job);
    ASSERT_TRUE(writeJob.run(context)) << context.lines.join('\n').toStdString();
    ASSERT_EQ(runner.requests.size(), 4u);
    EXPECT_TRUE(runner.requests[0].tracePath.isEmpty());
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(runner.requests[i].tracePath, job.tracePath) << i;
        EXPECT_EQ(runner.requests[i].traceFresh, i == 1) << i;
    }
}
