// The cartridge worker and the script host, run in-process against the
// emulated dumper with small scripts that show one behaviour each.
#include "cartridge/boards.h"
#include "cartridge/crc32.h"
#include "core/dump_check.h"
#include "core/famicom_thread.h"
#include "core/job_runner.h"
#include "qt_test_text.h"
#include "squirrel_bytecode.h"
#include "test_support.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include "device/command_block.h"
#include "platform/process.h"
#include "runner/job_wire.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

using namespace testsupport;

namespace {

// What a job emitted, in order.
struct JobRecord {
    QStringList log;
    std::vector<std::pair<int, int>> progress;
    std::vector<std::string> order; // "log", "progress", "error"
    int errors = 0;
    int result = -1;

    bool logHas(const QString& text) const {
        for (const QString& l : log)
            if (l.contains(text))
                return true;
        return false;
    }
    int logIndex(const QString& text) const {
        for (int i = 0; i < log.size(); ++i)
            if (log[i] == text)
                return i;
        return -1;
    }
};

JobRecord runJob(FamicomThread& worker, const DumpJob& job,
                 const std::function<void(int, int)>& onProgress = {},
                 const std::function<void(const QString&)>& onLog = {}) {
    JobRecord r;
    QEventLoop loop;
    auto c1 = QObject::connect(&worker, &FamicomThread::log, [&](const QString& t) {
        r.log << t;
        r.order.push_back("log");
        if (onLog)
            onLog(t);
    });
    auto c2 = QObject::connect(&worker, &FamicomThread::set_progress, [&](int ile, int max) {
        r.progress.emplace_back(ile, max);
        r.order.push_back("progress");
        if (onProgress)
            onProgress(ile, max);
    });
    auto c3 = QObject::connect(&worker, &FamicomThread::error, [&](int err) {
        r.result = err;
        ++r.errors;
        r.order.push_back("error");
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    worker.startJob(job);
    loop.exec();
    worker.wait();
    QCoreApplication::processEvents(); // anything queued after error
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    QObject::disconnect(c3);
    return r;
}

class Worker : public ::testing::Test {
  protected:
    TempDir files;
    std::vector<uint8_t> rom, save;
    std::unique_ptr<EmulatorMount> emu;
    std::string emuLog;
    FamicomThread worker;
    DumpJob job_;

    void mount(uint32_t romSize = 0x100000, std::vector<std::string> extra = {}) {
        RomSpec spec;
        spec.size = romSize;
        spec.seed = 3;
        rom = makeRom(spec);
        save = pseudoRandomBytes(0x8000, 9);
        writeFile(files.file("cart.md"), rom);
        writeFile(files.file("cart.srm"), save);
        emuLog = files.file("emu.log");
        remove(emuLog.c_str());
        std::vector<std::string> options = {
            "--rom", files.file("cart.md"), "--save", files.file("cart.srm"), "--log", emuLog};
        options.insert(options.end(), extra.begin(), extra.end());
        emu.reset(new EmulatorMount(options));
        setenv("RODUVO_DRIVES", emu->dir().c_str(), 1);
    }
    std::string script(const std::string& body) {
        const std::string path = files.file("test.nut");
        std::ofstream(path) << body;
        return path;
    }
    void job(const std::string& scriptPath, int operation = FamicomThread::DumpRom,
             uint32_t romSize = 0x10000, uint32_t saveSize = 0x4000) {
        job_.scriptPath = QString::fromStdString(scriptPath);
        job_.outputPath = QString::fromStdString(files.file("out.bin"));
        job_.operation = operation;
        job_.romSize = romSize;
        job_.saveSize = saveSize;
    }
    int busWritesLogged() {
        const std::vector<uint8_t> raw = readFile(emuLog);
        const std::string text(raw.begin(), raw.end());
        int n = 0;
        for (size_t at = text.find("BUS_WRITE"); at != std::string::npos;
             at = text.find("BUS_WRITE", at + 1))
            ++n;
        return n;
    }
    void TearDown() override { unsetenv("RODUVO_DRIVES"); }
};

// Every job ends with set_progress(1, 1) and exactly one error, last.
void expectOneEnding(const JobRecord& r) {
    ASSERT_EQ(r.errors, 1);
    ASSERT_GE(r.order.size(), 2u);
    EXPECT_EQ(r.order.back(), "error");
    EXPECT_EQ(r.order[r.order.size() - 2], "progress");
    EXPECT_EQ(r.progress.back(), std::make_pair(1, 1));
}

} // namespace

TEST_F(Worker, NoDumper) {
    TempDir empty;
    setenv("RODUVO_DRIVES", empty.path().c_str(), 1);
    job(script("function cpu_dump(d, a, b) {}"));
    const JobRecord r = runJob(worker, job_);
    EXPECT_EQ(r.log, QStringList{"Can not found device."});
    EXPECT_EQ(r.result, 0);
    expectOneEnding(r);
    EXPECT_FALSE(fileExists(files.file("out.bin")));
}

TEST_F(Worker, ReadsLandInOrderAndProgressFollows) {
    mount();
    job(script("print(\"top\");\n"
               "function cpu_dump(d, size, size2) {\n"
               "  cpu_read(d, 0, 0x8000);\n"
               "  cpu_read(d, 0x20000, 0x8000);\n"
               "}\n"),
        FamicomThread::DumpRom, 0x10000);
    const JobRecord r = runJob(worker, job_);
    EXPECT_EQ(r.result, 1);
    expectOneEnding(r);
    EXPECT_EQ(r.log.mid(0, 3), (QStringList{"top", "Start dump rom...", "Dump rom finish."}));
    EXPECT_TRUE(r.log.value(3).startsWith("Header checksum: "));
    ASSERT_GE(r.progress.size(), 3u);
    EXPECT_EQ(r.progress[0], std::make_pair(0x8000, 0x10000));
    EXPECT_EQ(r.progress[1], std::make_pair(0x10000, 0x10000));
    std::vector<uint8_t> expect(rom.begin(), rom.begin() + 0x8000);
    expect.insert(expect.end(), rom.begin() + 0x20000, rom.begin() + 0x28000);
    EXPECT_EQ(readFile(files.file("out.bin")), expect);
}

// cpu_peek gives the script the value on the bus, as the board maps it at
// that moment: the word at an even address, the byte on D7-D0 at an odd
// one; the save RAM's window shows the save only while it is switched on,
// and a peek after the switch sees the new state. Nothing of it goes into
// the image.
TEST_F(Worker, PeekReadsTheBusAsTheBoardMapsItNow) {
    mount(0x400000);
    const uint32_t addresses[] = {0x000100, 0x000101, 0x1FFFFE, 0x200000,
                                  0x200001, 0x207FFF, 0x208000, 0x3FFFFF};
    std::string list, expected;
    for (uint32_t a : addresses)
        list += (list.empty() ? "" : ", ") + std::to_string(a);
    for (bool mapped : {false, true}) {
        for (uint32_t a : addresses) {
            const auto byte = [&](uint32_t at) -> uint32_t {
                if (!mapped || at < 0x200000)
                    return rom[at];
                return at - 0x200000 < save.size() ? save[at - 0x200000] : 0xFF;
            };
            const uint32_t value = (a & 1) ? byte(a) : byte(a) << 8 | byte(a + 1);
            expected += std::to_string(value) + " ";
        }
    }
    job(script("function peek_all(d) {\n"
               "  local out = \"\";\n"
               "  foreach (a in [" +
               list +
               "]) out += cpu_peek(d, a) + \" \";\n"
               "  return out;\n"
               "}\n"
               "function cpu_dump(d, size, size2) {\n"
               "  local out = peek_all(d);\n"
               "  cpu_write(d, 0xA130F1, 1);\n"
               "  out += peek_all(d);\n"
               "  cpu_write(d, 0xA130F1, 0);\n"
               "  print(out);\n"
               "  cpu_read(d, 0, size);\n"
               "}\n"),
        FamicomThread::DumpRom, 0x10000);
    const JobRecord r = runJob(worker, job_);
    EXPECT_EQ(r.result, 1) << r.log.join("|").toStdString();
    EXPECT_TRUE(r.log.contains(QString::fromStdString(expected))) << r.log.join("|").toStdString();
    EXPECT_EQ(readFile(files.file("out.bin")),
              std::vector<uint8_t>(rom.begin(), rom.begin() + 0x10000));
}

// A peek's argument errors, and a peek where the bus ends.
TEST_F(Worker, PeekRefusesWhatIsNotOnTheBus) {
    const struct {
        const char* call;
        const char* message;
    } cases[] = {
        {"cpu_peek(d)", "argument number error"},
        {"cpu_peek(d, \"0\")", "argument type error"},
        {"cpu_peek(null, 0)", "1st argument must be d (userpointer)"},
        {"cpu_peek(d, -2)", "address out of range"},
        {"cpu_peek(d, 0x400000)", "cpu_peek past the end of the cartridge bus at 0x400000"},
    };
    mount();
    for (const auto& c : cases) {
        job(script(std::string("function cpu_dump(d, s, t) { ") + c.call + "; }"));
        const JobRecord r = runJob(worker, job_);
        EXPECT_EQ(r.result, 0) << c.call;
        EXPECT_EQ(worker.failureReason(),
                  QStringLiteral("The mapper script failed: test.nut:1: ") + c.message)
            << c.call;
    }
}

// A job may leave the size to the script: this one looks at the header
// with cpu_peek, declares the ROM the header describes as its image's one
// part, and reads it; the image is that size, its verdict good, and its
// part's CRC-32 said after it.
TEST_F(Worker, AScriptSizesItselfFromTheHeader) {
    mount(0x100000);
    job(script("function cpu_dump(d, size, size2) {\n"
               "  local end = cpu_peek(d, 0x1A4) << 16 | cpu_peek(d, 0x1A6);\n"
               "  image_part(\"rom\", 0, end + 1);\n"
               "  for (local at = 0; at <= end; at += 0x20000)\n"
               "    cpu_read(d, at, end + 1 - at < 0x20000 ? end + 1 - at : 0x20000);\n"
               "}\n"),
        FamicomThread::DumpRom, 0);
    const JobRecord r = runJob(worker, job_);
    EXPECT_EQ(r.result, 1) << r.log.join("|").toStdString();
    EXPECT_EQ(readFile(files.file("out.bin")), rom);
    EXPECT_TRUE(r.log.contains("Verdict: good")) << r.log.join("|").toStdString();
    EXPECT_EQ(r.log.last(), "Part rom (0x000000, 1024 KB): CRC32 " +
                                testsupport::hex(crc32(rom.data(), int(rom.size())), 8));
    ASSERT_EQ(worker.imageParts().size(), 1u);
    EXPECT_EQ(worker.imageParts()[0], (ImagePart{"rom", 0, 0x100000}));

    // Without parts the image has no size, and the job says how to give it one.
    job(script("function cpu_dump(d, size, size2) { cpu_read(d, 0, 0x1000); }"),
        FamicomThread::DumpRom, 0);
    const JobRecord none = runJob(worker, job_);
    EXPECT_EQ(none.result, 0);
    EXPECT_EQ(worker.failureReason(),
              "The mapper script failed: test.nut:1: the job leaves the image's size to the "
              "script: declare its parts with image_part before the first cpu_read");
    EXPECT_EQ(readFile(files.file("out.bin")), rom) << "the last image stays as it was";
}

// The parts a script's top level declares are what its board's row says
// (the shipped lock-on script), and an Inspect tells them to the program.
TEST_F(Worker, TheLockonScriptDeclaresItsRowsParts) {
    job(buildDir() + "/mapper/lockon.nut", FamicomThread::Inspect);
    const JobRecord r = runJob(worker, job_);
    EXPECT_EQ(r.result, 1) << r.log.join("|").toStdString();
    const BoardRow* row = boardNamed("lockon");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(worker.imageParts(), boardImageParts(*row));
    EXPECT_EQ(imagePartsSize(worker.imageParts()), 0x240000u);
    EXPECT_EQ(boardImageSize(*row), 0x240000u);
}

// A script may state how its board's save RAM is wired; the program learns
// it from a look at the script (Inspect) as from any job, for the choice of
// the lanes (chooseSaveLanes) when the header declares none.
TEST_F(Worker, AScriptStatesItsSaveRamLanes) {
    const struct {
        const char* top;
        SaveWiring wiring;
        const char* reason; // the failure, or null
    } cases[] = {
        {"save_lanes(\"even\");", SaveWiring::EvenBytes, nullptr},
        {"save_lanes(\"both\"); save_lanes(\"both\");", SaveWiring::Word, nullptr},
        {"", SaveWiring::Unknown, nullptr},
        {"save_lanes(\"upper\");", SaveWiring::Unknown,
         "test.nut:1: save_lanes takes \"odd\", \"even\" or \"both\""},
        {"save_lanes(\"odd\"); save_lanes(\"even\");", SaveWiring::OddBytes,
         "test.nut:1: save_lanes: the board's lanes are stated once"},
    };
    mount();
    for (const auto& c : cases) {
        job(script(std::string(c.top) +
                   "\nfunction save_dump(d, s, t) { cpu_read(d, 0x200000, s); }"),
            FamicomThread::Inspect);
        const JobRecord look = runJob(worker, job_);
        EXPECT_EQ(look.result, c.reason ? 0 : 1) << c.top;
        EXPECT_EQ(int(worker.scriptSaveWiring()), int(c.wiring)) << c.top;
        if (c.reason)
            continue;
        job(job_.scriptPath.toStdString(), FamicomThread::DumpSave, 0, 0x4000);
        const JobRecord dump = runJob(worker, job_);
        EXPECT_EQ(dump.result, 1) << c.top;
        EXPECT_EQ(int(worker.scriptSaveWiring()), int(c.wiring)) << c.top;
        const SaveRamField none;
        EXPECT_EQ(chooseSaveLanes(SaveWiring::Unknown, none, worker.scriptSaveWiring(),
                                  SaveWiring::Unknown)
                      .known(),
                  c.wiring != SaveWiring::Unknown)
            << c.top;
    }
    job(script("save_lanes(\"upper\");\nfunction cpu_dump(d, s, t) {}"), FamicomThread::DumpRom);
    runJob(worker, job_);
    EXPECT_EQ(worker.failureReason(), "The mapper script failed: test.nut:1: save_lanes takes "
                                      "\"odd\", \"even\" or \"both\"");
}

// What the dumper read ahead serves the script once; bytes it asks for
// again are read again from the cartridge: a script that reads twice to
// compare gets the cartridge's second answer.
TEST_F(Worker, BytesAskedForAgainAreReadAgain) {
    const std::string requests = files.file("requests.log");
    mount(0x100000, {"--log-requests", requests});
    job(script("function cpu_dump(d, size, size2) {\n"
               "  cpu_read(d, 0, 0x8000);\n"
               "  cpu_read(d, 0, 0x8000);\n"
               "}\n"),
        FamicomThread::DumpRom, 0x10000);
    const JobRecord r = runJob(worker, job_);
    EXPECT_EQ(r.result, 1) << r.log.join("|").toStdString();
    std::vector<uint8_t> twice(rom.begin(), rom.begin() + 0x8000);
    twice.insert(twice.end(), rom.begin(), rom.begin() + 0x8000);
    EXPECT_EQ(readFile(files.file("out.bin")), twice);
    const std::vector<uint8_t> log = readFile(requests);
    const std::string text(log.begin(), log.end());
    size_t fromZero = 0;
    for (size_t at = text.find("READ DUMP.ROM 0x0 "); at != std::string::npos;
         at = text.find("READ DUMP.ROM 0x0 ", at + 1))
        ++fromZero;
    EXPECT_EQ(fromZero, 2u) << text;
}

// The trace of a small dump: a line for every cpu_read, cpu_peek and
// cpu_write the script made, with its file and line (the script's own line
// where it called the library), a line a pair of a write, and what failed.
TEST_F(Worker, TheTraceOfASmallDump) {
    mount(0x100000);
    job(script("dofile(\"range.nut\");\n"
               "function cpu_dump(d, size, size2) {\n"
               "  cpu_peek(d, 0x1A4); cpu_peek(d, 0x101);\n"
               "  cpu_write(d, 0xA130F3, 1, 0xA130F5, 0x10002);\n"
               "  cpu_read(d, 0, 0x8000);\n"
               "  try { cpu_read(d, 0x3FFFF0, 100); } catch (e) {}\n"
               "  read_range(d, 0x8000, 0x8000);\n"
               "}\n"),
        FamicomThread::DumpRom, 0x10000);
    job_.tracePath = QString::fromStdString(files.file("trace.txt"));
    writeFile(files.file("trace.txt"), {'o', 'l', 'd', '\n'});
    const JobRecord r = runJob(worker, job_);
    EXPECT_EQ(r.result, 1) << r.log.join("|").toStdString();
    char peek1[64], peek2[64];
    snprintf(peek1, sizeof peek1, "test.nut:3: cpu_peek 0x0001A4 = 0x%02X%02X", rom[0x1A4],
             rom[0x1A5]);
    snprintf(peek2, sizeof peek2, "test.nut:3: cpu_peek 0x000101 = 0x%02X", rom[0x101]);
    const std::vector<uint8_t> bytes = readFile(files.file("trace.txt"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              std::string(peek1) + "\n" + peek2 +
                  "\n"
                  "test.nut:4: cpu_write 0xA130F3 0x0001\n"
                  "test.nut:4: cpu_write 0xA130F5 0x0002\n"
                  "test.nut:5: cpu_read 0x000000 32768\n"
                  "test.nut:6: cpu_read 0x3FFFF0 100: read crosses the end of the cartridge bus "
                  "at 0x400000\n"
                  "test.nut:7: cpu_read 0x008000 32768\n");

    // A trace that cannot be written ends the job before the dumper hears
    // of it.
    job_.tracePath = QString::fromStdString(files.path());
    const int writesBefore = busWritesLogged();
    const JobRecord folder = runJob(worker, job_);
    EXPECT_EQ(folder.result, 0);
    EXPECT_EQ(worker.failureReason(), QString::fromStdString("The mapper script failed: cannot "
                                                             "write the trace file " +
                                                             files.path() + ": Is a directory"));
    EXPECT_EQ(busWritesLogged(), writesBefore);
    // Nor is a trace written onto the dumper's drive.
    job_.tracePath = QString::fromStdString(emu->file("CMD.CMD"));
    const JobRecord onDrive = runJob(worker, job_);
    EXPECT_EQ(onDrive.result, 0);
    EXPECT_EQ(worker.failureReason(),
              QString::fromStdString("The mapper script failed: the trace file " +
                                     emu->file("CMD.CMD") +
                                     " is on the dumper's drive: trace to a file elsewhere"));
    EXPECT_EQ(busWritesLogged(), writesBefore);
}

// What image_part refuses.
TEST_F(Worker, ImagePartRefusesWhatNoImageHas) {
    const struct {
        const char* body;
        const char* reason;
    } cases[] = {
        {"image_part(\"a\", 0, 0x1000); image_part(\"a\", 0x1000, 0x1000);",
         "test.nut:1: image_part: two parts named a"},
        {"image_part(\"bad name\", 0, 0x1000);",
         "test.nut:1: image_part: a part's name may hold letters, digits, '_', '-' and '.' only"},
        {"image_part(\"a\", 0, 0);", "test.nut:1: image_part: a part has 1 byte to 64 MB"},
        {"image_part(\"a\", 0, \"1\");", "test.nut:1: argument type error"},
        {"function cpu_dump(d, s, t) { cpu_read(d, 0, 0x10000); image_part(\"late\", 0, 1); }",
         "test.nut:1: image_part after the image's first cpu_read"},
    };
    mount();
    for (const auto& c : cases) {
        job(script(std::string(c.body) + "\nfunction cpu_dump(d, s, t) {}"));
        if (strstr(c.body, "cpu_dump"))
            job(script(c.body));
        const JobRecord r = runJob(worker, job_);
        EXPECT_EQ(r.result, 0) << c.body;
        EXPECT_EQ(worker.failureReason(), QString("The mapper script failed: ") + c.reason)
            << c.body;
    }
}

// A script that reads less than the image must not pass a zero-filled tail
// off as a dump, nor an empty cpu_dump an all-zero image.
TEST_F(Worker, ScriptThatReadsLessThanTheImageFails) {
    const struct {
        const char* body;
        const char* message;
    } cases[] = {
        {"function cpu_dump(d, s, t) { cpu_read(d, 0x100, 16); }",
         "The script read 16 of 8192 bytes."},
        {"function cpu_dump(d, s, t) {}", "The script read 0 of 8192 bytes."},
    };
    mount();
    for (const auto& c : cases) {
        job(script(c.body), FamicomThread::DumpRom, 0x2000);
        const JobRecord r = runJob(worker, job_);
        EXPECT_EQ(r.result, 0) << c.body;
        expectOneEnding(r);
        EXPECT_EQ(r.log.last(), c.message);
        EXPECT_FALSE(fileExists(files.file("out.bin")));
    }
}

// Native argument errors, and other script failures: the message that the
// log shows, the one-line reason (where given), and no file.
struct ScriptFailure {
    const char* name;
    const char* body;
    int operation;
    const char* message;
    const char* reason = nullptr;
};

const char kBeyondTheBus[] =
    "Nothing to read at 0x400000: the cartridge bus ends at 4 MB. Choose a smaller ROM SIZE "
    "(--size), or the SSF2 board (--mapper ssf2) for a larger cartridge.";

class ScriptFailures : public Worker, public ::testing::WithParamInterface<ScriptFailure> {};

TEST_P(ScriptFailures, FailTheJobWithTheirMessage) {
    const ScriptFailure& c = GetParam();
    mount();
    writeFile(files.file("out.bin"), {1, 2, 3});
    job(script(c.body), c.operation, 0x10000);
    const JobRecord r = runJob(worker, job_);
    EXPECT_EQ(r.result, 0);
    expectOneEnding(r);
    EXPECT_TRUE(r.logHas(QString::fromUtf8(c.message))) << r.log.join("|").toStdString();
    if (c.reason) {
        EXPECT_EQ(worker.failureReason(), QString::fromUtf8(c.reason));
    }
    EXPECT_EQ(readFile(files.file("out.bin")), (std::vector<uint8_t>{1, 2, 3}))
        << "an existing destination is left as it was";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScriptFailures,
    ::testing::Values(
        ScriptFailure{"ReadArgumentCount", "function cpu_dump(d,a,b) { cpu_read(d, 0x8000); }",
                      FamicomThread::DumpRom, "argument number error"},
        ScriptFailure{"ReadFloatLength", "function cpu_dump(d,a,b) { cpu_read(d, 0, 1.5); }",
                      FamicomThread::DumpRom, "argument type error",
                      "The mapper script failed: test.nut:1: argument type error"},
        ScriptFailure{"ReadBoolAddress", "function cpu_dump(d,a,b) { cpu_read(d, true, 16); }",
                      FamicomThread::DumpRom, "argument type error"},
        ScriptFailure{"ReadWithoutHandle", "function cpu_dump(d,a,b) { cpu_read(null, 0, 1024); }",
                      FamicomThread::DumpRom, "1st argument must be d (userpointer)"},
        ScriptFailure{"TypesBeforeHandle",
                      "function cpu_dump(d,a,b) { cpu_read(null, \"0\", 1024); }",
                      FamicomThread::DumpRom, "argument type error"},
        ScriptFailure{
            "ReadPastTheEnd",
            "function cpu_dump(d,a,b) { cpu_read(d, 0, 0x8000); cpu_read(d, 0, 0x8001); }",
            FamicomThread::DumpRom, "read past end of buffer",
            "The mapper script failed: test.nut:1: read past end of buffer"},
        ScriptFailure{"NegativeLength", "function cpu_dump(d,a,b) { cpu_read(d, 0, -1); }",
                      FamicomThread::DumpRom, "read past end of buffer"},
        // The bus ends at 4 MB: a read across its end is the script's
        // mistake, told at its line, and nothing is read.
        ScriptFailure{"ReadAcrossTheBusEnd",
                      "function cpu_dump(d,a,b) { cpu_read(d, 0x3FFFF0, 100); }",
                      FamicomThread::DumpRom, "Call stack: cpu_dump (test.nut:1)",
                      "The mapper script failed: test.nut:1: read crosses the end of the "
                      "cartridge bus at 0x400000"},
        // A normal board asked for more than the bus holds: the dumper is fine.
        ScriptFailure{"ReadBeyondTheBus", "function cpu_dump(d,a,b) { cpu_read(d, 0x400000, 16); }",
                      FamicomThread::DumpRom, kBeyondTheBus, kBeyondTheBus},
        // Bus addresses are 32-bit: a larger one must not wrap around.
        ScriptFailure{"ReadAddressAbove32Bits",
                      "function cpu_dump(d,a,b) { cpu_read(d, 0x100000000, 16); }",
                      FamicomThread::DumpRom, "address out of range"},
        ScriptFailure{"ReadNegativeAddress", "function cpu_dump(d,a,b) { cpu_read(d, -16, 16); }",
                      FamicomThread::DumpRom, "address out of range"},
        ScriptFailure{"WriteAddressAbove32Bits",
                      "function cpu_dump(d,a,b) { cpu_write(d, 0x1000A130F1, 1); }",
                      FamicomThread::DumpRom, "address out of range"},
        ScriptFailure{"WriteArgumentCount", "function cpu_dump(d,a,b) { cpu_write(d); }",
                      FamicomThread::DumpRom, "argument number error"},
        ScriptFailure{"NoSaveFunction", "function cpu_dump(d,a,b) {}", FamicomThread::DumpSave,
                      "Dump save finish."},
        ScriptFailure{"NoRomFunction", "function save_dump(d,a,b) {}", FamicomThread::DumpRom,
                      "Dump rom finish.",
                      "The mapper script failed: test.nut: the script has no cpu_dump"},
        ScriptFailure{"DoesNotCompile", "function cpu_dump(d,a,b) { local = ; }",
                      FamicomThread::DumpRom, "dump core script error\n"},
        ScriptFailure{"TopLevelError", "no_such_function();", FamicomThread::DumpRom,
                      "dump core script error\n"},
        ScriptFailure{"UncaughtError", "function cpu_dump(d,a,b) { throw \"bad board\"; }",
                      FamicomThread::DumpRom, "bad board",
                      "The mapper script failed: test.nut:1: bad board"},
        // What is thrown need not be a text.
        ScriptFailure{"UncaughtNumber", "function cpu_dump(d,a,b) { throw 5; }",
                      FamicomThread::DumpRom, "Call stack: cpu_dump (test.nut:1)",
                      "The mapper script failed: test.nut:1: 5"},
        ScriptFailure{"UnknownOperation", "function cpu_dump(d,a,b) {}", 1, "Unknow operate!"}),
    [](const ::testing::TestParamInfo<ScriptFailure>& i) { return std::string(i.param.name); });

// A script error is reported as its call stack, once, between the start
// and finish lines, and its one-line summary (where and what) as the job's
// last line; never as the engine's own dump of every frame's locals.
TEST_F(Worker, FailureReportsComeInOrder) {
    mount();
    job(script("function read_twice(d) {\n"
               "  cpu_read(d, 0x8000);\n"
               "}\n"
               "function cpu_dump(d,a,b) {\n"
               "  local big = array(1000, 7);\n"
               "  try { read_twice(d); } catch (e) { throw e; }\n"
               "}\n"));
    const JobRecord r = runJob(worker, job_);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.log, (QStringList{"Start dump rom...", "Call stack: cpu_dump (test.nut:6)",
                                  "Dump rom finish.",
                                  "The mapper script failed: test.nut:6: argument number error"}));
    const QString all = r.log.join("\n");
    for (const char* dump : {"AN ERROR HAS OCCURED", "CALLSTACK", "LOCALS", "[big]"})
        EXPECT_FALSE(all.contains(dump)) << dump;

    // Uncaught where it was raised: every frame, innermost first.
    job(script("function read_twice(d) {\n"
               "  cpu_read(d, 0x8000);\n"
               "}\n"
               "function cpu_dump(d,a,b) {\n"
               "  read_twice(d);\n"
               "}\n"));
    const JobRecord deep = runJob(worker, job_);
    EXPECT_TRUE(deep.log.contains("Call stack: read_twice (test.nut:2) < cpu_dump (test.nut:5)"))
        << deep.log.join("|").toStdString();
    EXPECT_EQ(worker.failureReason(),
              "The mapper script failed: test.nut:2: argument number error");

    // An error the library hands on is placed at the script's line that
    // called it; its frames are the library's files by their place in it.
    job(script("dofile(\"save_ram.nut\");\n"
               "function save_dump(d, s, t) {\n"
               "  with_save_ram(d, function() { throw \"bad board\"; });\n"
               "}\n"),
        FamicomThread::DumpSave);
    const JobRecord library = runJob(worker, job_);
    EXPECT_TRUE(library.log.join("\n").contains(
        QRegularExpression("^Call stack: with_save_ram \\(lib/save_ram\\.nut:[0-9]+\\) < save_dump "
                           "\\(test\\.nut:3\\)$",
                           QRegularExpression::MultilineOption)))
        << library.log.join("|").toStdString();
    EXPECT_EQ(worker.failureReason(), "The mapper script failed: test.nut:3: bad board");
}

TEST_F(Worker, MissingScriptFile) {
    mount();
    job(files.file("nowhere.nut"));
    const JobRecord r = runJob(worker, job_);
    EXPECT_EQ(r.log,
              (QStringList{"dump core script error\n",
                           QString::fromStdString(
                               "The mapper script failed: cannot open the file " +
                               files.file("nowhere.nut") + " (No such file or directory)")}));
    EXPECT_EQ(r.result, 0);
}

TEST_F(Worker, ScriptsMayCatchNativeErrors) {
    mount();
    job(script("function cpu_dump(d,a,b) {\n"
               "  try { cpu_read(d, 0); } catch (e) { print(\"caught \" + e); }\n"
               "  cpu_read(d, 0, 0x10000);\n"
               "}\n"));
    const JobRecord r = runJob(worker, job_);
    EXPECT_EQ(r.result, 1);
    EXPECT_TRUE(r.log.contains("caught argument number error"));
}

TEST_F(Worker, PrintIsCutAt1023Bytes) {
    mount();
    job(script("local s = \"\"; for (local i = 0; i < 2000; i++) s += \"x\"; print(s);\n"
               "function cpu_dump(d,a,b) {}"));
    const JobRecord r = runJob(worker, job_);
    ASSERT_FALSE(r.log.isEmpty());
    EXPECT_EQ(r.log[0], QString(1023, QLatin1Char('x')));
}

TEST_F(Worker, BusWritesPairsAndLimits) {
    struct Case {
        const char* call;
        int sent;
    };
    const Case cases[] = {
        {"cpu_write(d, 0xA130F1, 1, 0xA130F3)", 1}, // lone last address ignored
        {"cpu_write(null, 0xA130F1, 0)", 1},        // d is not examined
        // Registers: a ROM dump may write nothing else.
        {"cpu_write(d, 0xA13002,1, 0xA13004,2, 0xA13006,3, 0xA13008,4, 0xA1300A,5, 0xA1300C,6, "
         "0xA1300E,7, 0xA13010,8, 0xA13012,9, 0xA13014,10, 0xA13016,11, 0xA13018,12)",
         10},
    };
    for (const Case& c : cases) {
        mount();
        job(script(std::string("function cpu_dump(d,a,b) { ") + c.call + "; cpu_read(d, 0, a); }"));
        const JobRecord r = runJob(worker, job_);
        EXPECT_EQ(r.result, 1) << c.call;
        EXPECT_EQ(busWritesLogged(), c.sent) << c.call;
        emu.reset();
    }
    mount();
    job(script("function cpu_dump(d,a,b) { cpu_write(d, 0xA130F1, \"x\"); }"));
    const JobRecord r = runJob(worker, job_);
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.logHas("argument type error"));
    EXPECT_EQ(busWritesLogged(), 0) << "nothing is sent";
}

TEST_F(Worker, CancelStopsBetweenNativeCalls) {
    mount(0x100000);
    writeFile(files.file("out.bin"), {7});
    job(script("function cpu_dump(d, size, s) {\n"
               "  for (local a = 0; a < size; a += 0x1000) cpu_read(d, a, 0x1000);\n"
               "}\n"),
        FamicomThread::DumpRom, 0x100000);
    const JobRecord r = runJob(worker, job_, [&](int ile, int) {
        if (ile == 0x4000)
            worker.canceled();
    });
    EXPECT_EQ(r.result, 0);
    expectOneEnding(r);
    // One line tells it; nothing of Squirrel's report of the error.
    EXPECT_EQ(r.log.last(), "Canceled.");
    EXPECT_FALSE(r.logHas("canceled")) << r.log.join("|").toStdString();
    EXPECT_LT(r.progress[r.progress.size() - 2].first, 0x100000);
    EXPECT_EQ(readFile(files.file("out.bin")), std::vector<uint8_t>{7});
}

TEST_F(Worker, CancelEndsTheJobEvenWhenTheScriptCatchesIt) {
    mount(0x100000);
    job(script("function cpu_dump(d, size, s) {\n"
               "  for (local a = 0; a < size; a += 0x1000)\n"
               "    try { cpu_read(d, a, 0x1000); } catch (e) {}\n"
               "}\n"),
        FamicomThread::DumpRom, 0x100000);
    const JobRecord r = runJob(worker, job_, [&](int ile, int) {
        if (ile == 0x2000)
            worker.canceled();
    });
    EXPECT_EQ(r.result, 0);
    EXPECT_FALSE(fileExists(files.file("out.bin")));
}

TEST_F(Worker, DestinationInAMissingFolder) {
    mount();
    job(script("function cpu_dump(d,a,b) { cpu_read(d, 0, 0x10000); }"));
    job_.outputPath = QString::fromStdString(files.file("no/such/folder/out.md"));
    const JobRecord r = runJob(worker, job_);
    EXPECT_EQ(r.result, 0);
    expectOneEnding(r);
    // The line as it always was, then the system's reason.
    ASSERT_GE(r.log.size(), 2);
    EXPECT_EQ(r.log[r.log.size() - 2], "Save file error." + worker.outputPath);
    EXPECT_EQ(r.log.last(), "No such file or directory");
    EXPECT_EQ(worker.failureReason(),
              "Save file error. " + worker.outputPath + ": No such file or directory");
}

TEST_F(Worker, ReplacesAnExistingFileOnlyOnSuccessAndLeavesNoTemporaryFile) {
    mount();
    writeFile(files.file("out.bin"), std::vector<uint8_t>(100, 1));
    job(script("function cpu_dump(d,a,b) { cpu_read(d, 0, 0x10000); }"));
    job_.force = true; // 64 KB of a larger ROM is suspect
    EXPECT_EQ(runJob(worker, job_).result, 1);
    EXPECT_EQ(readFile(files.file("out.bin")),
              std::vector<uint8_t>(rom.begin(), rom.begin() + 0x10000));
    const ProcessResult ls = run({"/bin/ls", "-A", files.path()});
    EXPECT_EQ(ls.out.find(".out.bin"), std::string::npos) << ls.out;
}

TEST_F(Worker, ReportOnTheImage) {
    mount(0x100000);
    const std::string body = "function cpu_dump(d, size, s) { cpu_read(d, 0, size); }\n"
                             "function save_dump(d, size, s) {\n"
                             "  cpu_write(d, 0xA130F1, 1); cpu_read(d, 0x200000, size);\n"
                             "}\n";
    job(script(body), FamicomThread::DumpRom, 0x100000);
    job_.force = true; // each image replaces the last, suspect or not
    JobRecord r = runJob(worker, job_);
    ASSERT_EQ(r.result, 1) << r.log.join("\n").toStdString();
    const uint16_t sum = uint16_t(rom[0x18E] << 8 | rom[0x18F]);
    EXPECT_EQ(r.log[2], QString("Header checksum: OK (%1)").arg(hex(sum, 4)));
    EXPECT_EQ(r.log[3], "CRC32: " + hex(crc32(rom.data(), int(rom.size())), 8));
    EXPECT_TRUE(r.log[4].startsWith("SHA-1: ") && r.log[4].size() == 47);
    EXPECT_EQ(r.log.mid(5), QStringList{"Verdict: good"}) << "no DAT, no hint";

    // Half the ROM: the checksum cannot match and the header says more.
    job(script(body), FamicomThread::DumpRom, 0x80000);
    r = runJob(worker, job_);
    ASSERT_EQ(r.result, 1);
    EXPECT_TRUE(r.log[2].startsWith("Header checksum: BAD (header "));
    EXPECT_EQ(r.log.mid(5),
              (QStringList{"Hint: the header gives a ROM size of 1024 KB but 512 KB were dumped: "
                           "try another ROM size or board type.",
                           "Verdict: suspect"}));

    // Twice the ROM: the emulated bus reads 0xFF above the cartridge.
    job(script(body), FamicomThread::DumpRom, 0x200000);
    r = runJob(worker, job_);
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.log.mid(5),
              (QStringList{"Hint: the header gives a ROM size of 1024 KB but 2048 KB were dumped: "
                           "try another ROM size or board type.",
                           "Hint: the image is blank after 1024KB: the ROM is probably 1024KB; "
                           "dump again with ROM SIZE 8 Mbit (--size 8Mbit).",
                           "Verdict: suspect"}));

    job(script(body), FamicomThread::DumpSave, 0x10000, 0x8000);
    r = runJob(worker, job_);
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.log.mid(2), QStringList{"CRC32: " + hex(crc32(save.data(), 0x8000), 8)});
}

// A suspect image never replaces a file that is there: it goes beside it,
// under the next free name, unless the job forces it; a good image, or one
// with nothing in its way, goes where it was asked.
TEST_F(Worker, SuspectDumpGoesBesideAnExistingFile) {
    mount(0x100000);
    const std::string body = "function cpu_dump(d, size, s) { cpu_read(d, 0, size); }\n";
    const std::vector<uint8_t> kept(100, 7);
    const std::vector<uint8_t> half(rom.begin(), rom.begin() + 0x80000);
    writeFile(files.file("out.bin"), kept);
    struct Step {
        uint32_t size;
        bool force;
        const char* placed; // where the image lands; out.bin keeps what it had otherwise
    };
    for (const Step& step :
         {Step{0x80000, false, "out (suspect).bin"}, Step{0x80000, false, "out (suspect 2).bin"},
          Step{0x80000, true, "out.bin"}}) {
        SCOPED_TRACE(step.placed);
        if (!step.force)
            writeFile(files.file("out.bin"), kept);
        job(script(body), FamicomThread::DumpRom, step.size);
        job_.force = step.force;
        const JobRecord r = runJob(worker, job_);
        ASSERT_EQ(r.result, 1) << r.log.join("\n").toStdString();
        EXPECT_EQ(worker.lastVerdict(), int(RomReport::Suspect));
        EXPECT_EQ(readFile(files.file(step.placed)), half);
        if (!step.force) {
            EXPECT_EQ(readFile(files.file("out.bin")), kept);
            EXPECT_EQ(r.log.last(),
                      QString("The dump is suspect: %1 is kept as it was; the new "
                              "image is %2.")
                          .arg(job_.outputPath, QString::fromStdString(files.file(step.placed))));
        } else {
            EXPECT_FALSE(r.logHas("The dump is suspect"));
        }
    }
    // A name at the folder's limit: the mark takes the place of its end.
    const std::string longName = std::string(243, 'n') + ".bin"; // with the temporary name: 255
    writeFile(files.file(longName), kept);
    job(script(body), FamicomThread::DumpRom, 0x80000);
    job_.outputPath = QString::fromStdString(files.file(longName));
    job_.force = false;
    ASSERT_EQ(runJob(worker, job_).result, 1);
    EXPECT_EQ(readFile(files.file(longName)), kept);
    EXPECT_EQ(readFile(files.file(std::string(241, 'n') + " (suspect).bin")), half);
    // Nothing in the way: a suspect image is written as named.
    job(script(body), FamicomThread::DumpRom, 0x80000);
    job_.outputPath = QString::fromStdString(files.file("new.bin"));
    job_.force = false;
    ASSERT_EQ(runJob(worker, job_).result, 1);
    EXPECT_EQ(readFile(files.file("new.bin")), half);
    // A good image replaces the file.
    job(script(body), FamicomThread::DumpRom, 0x100000);
    ASSERT_EQ(runJob(worker, job_).result, 1);
    EXPECT_EQ(readFile(files.file("out.bin")), rom);
    const ProcessResult ls = run({"/bin/ls", "-A", files.path()});
    EXPECT_EQ(ls.out.find(".out"), std::string::npos) << ls.out;
}

TEST_F(Worker, DatMatchesAndBrokenDats) {
    mount(0x100000);
    job(script("function cpu_dump(d, size, s) { cpu_read(d, 0, size); }"), FamicomThread::DumpRom,
        0x100000);
    const QByteArray sha1 =
        QCryptographicHash::hash(
            QByteArray(reinterpret_cast<const char*>(rom.data()), int(rom.size())),
            QCryptographicHash::Sha1)
            .toHex();
    const QString crc =
        QString("%1").arg(crc32(rom.data(), int(rom.size())), 8, 16, QLatin1Char('0'));
    struct Case {
        std::string xml;
        QString match;
        QString verdict;
    };
    const Case cases[] = {
        {"<datafile><game name=\"By SHA-1\"><rom name=\"a.md\" size=\"1\" crc=\"00000000\" "
         "sha1=\"" +
             sha1.toStdString() + "\"/></game></datafile>",
         "By SHA-1", "verified (db.dat)"},
        {"<?xml version=\"1.0\"?><datafile><header><name>x</name></header>"
         "<game name=\"By CRC &amp; size\"><rom name=\"a.md\" size=\"1048576\" crc=\"" +
             crc.toStdString() + "\"/></game></datafile>",
         "By CRC & size", "verified (db.dat)"},
        {"<datafile><game name=\"Wrong size\"><rom name=\"a.md\" size=\"1048575\" crc=\"" +
             crc.toStdString() + "\"/></game></datafile>",
         "none", "good"},
    };
    for (const Case& c : cases) {
        std::ofstream(files.file("db.dat")) << c.xml;
        job_.datFiles = QStringList{QString::fromStdString(files.file("db.dat"))};
        const JobRecord r = runJob(worker, job_);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.log.mid(r.log.size() - 2),
                  (QStringList{"DAT match: " + c.match, "Verdict: " + c.verdict}));
    }
    std::ofstream(files.file("broken.dat")) << "<datafile><game name=\"x\"><rom";
    std::ofstream(files.file("plain.dat")) << "<html></html>";
    job_.datFiles = QStringList{QString::fromStdString(files.file("broken.dat")),
                                QString::fromStdString(files.file("plain.dat")),
                                QString::fromStdString(files.file("missing.dat"))};
    const JobRecord r = runJob(worker, job_);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.log.filter("DAT file error: ").size(), 3) << r.log.join("|").toStdString();
    EXPECT_EQ(r.log.mid(r.log.size() - 2), (QStringList{"DAT match: none", "Verdict: good"}));
    job_.datFiles.clear();
}

TEST_F(Worker, TwoJobsInARowStartAfresh) {
    mount();
    job(script("function cpu_dump(d,a,b) { cpu_read(d, 0, 0x10000); }"), FamicomThread::DumpRom,
        0x10000);
    EXPECT_EQ(runJob(worker, job_).result, 1);
    job(script("function save_dump(d,size,b) { cpu_write(d, 0xA130F1, 1); cpu_read(d, 0x200000, "
               "size); }"),
        FamicomThread::DumpSave, 0x10000, 0x8000);
    const JobRecord r = runJob(worker, job_);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.progress.front(), std::make_pair(0x8000, 0x8000));
    EXPECT_EQ(readFile(files.file("out.bin")), save);
}

TEST_F(Worker, DriveVanishingMidDumpFailsTheJob) {
    mount(0x100000, {"--vanish-after", "0x30000"});
    writeFile(files.file("out.bin"), {5});
    job(buildDir() + "/mapper/normal.nut", FamicomThread::DumpRom, 0x100000);
    const JobRecord r = runJob(worker, job_);
    EXPECT_EQ(r.result, 0);
    // Where it stopped, how much of the image had come, and what to do.
    EXPECT_EQ(r.log, (QStringList{"Start dump rom...",
                                  "The dumper stopped answering at 0x30000 (196608 of 1048576 "
                                  "bytes of the image read). Plug it back in and start the job "
                                  "again; the destination is untouched.",
                                  "Dump rom finish."}));
    EXPECT_EQ(readFile(files.file("out.bin")), std::vector<uint8_t>{5});
}

// Scripts that would take the program with them if it ran them itself: the
// job runner is stopped, or ends, and the program reports it in one line.
struct RunawayScript {
    const char* name;
    const char* body;
    bool cancel;      // press Cancel once the dump has started
    const char* last; // the job's last log line
};

class RunawayScripts : public Worker, public ::testing::WithParamInterface<RunawayScript> {};

TEST_P(RunawayScripts, EndTheJobNotTheProgram) {
    const RunawayScript& c = GetParam();
    mount();
    writeFile(files.file("out.bin"), {4});
    job(script(c.body), FamicomThread::DumpRom, 0x10000);
    // A quarter of the usual bound: the same behaviour, sooner.
    job_.memoryLimit = 256u << 20;
    const JobRecord r = runJob(worker, job_, {}, [&](const QString& line) {
        if (c.cancel && line == "Start dump rom...")
            worker.canceled();
    });
    EXPECT_EQ(r.result, 0);
    expectOneEnding(r);
    EXPECT_EQ(r.log.last(), c.last) << r.log.join("|").toStdString();
    // Never Squirrel's call stack with the locals of thousands of frames.
    EXPECT_LE(r.log.size(), 4) << r.log.join("|").toStdString();
    EXPECT_EQ(readFile(files.file("out.bin")), std::vector<uint8_t>{4});
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunawayScripts,
    ::testing::Values(RunawayScript{"EndlessLoop", "function cpu_dump(d,a,b) { while (true) {} }",
                                    true, "Canceled."},
                      RunawayScript{
                          "LoopThatCatchesCancel",
                          "function cpu_dump(d,a,b) {\n"
                          "  while (true) try { cpu_write(d, 0xA130F1, 0); } catch (e) {}\n"
                          "}",
                          true, "Canceled."},
                      RunawayScript{"CancelledDeepRecursion",
                                    "function f(d, n) {\n"
                                    "  if (n == 0) while (true) cpu_write(d, 0xA130F1, 0);\n"
                                    "  return f(d, n - 1) + 1;\n"
                                    "}\n"
                                    "function cpu_dump(d,a,b) { f(d, 5000); }",
                                    true, "Canceled."},
                      RunawayScript{"EndlessRecursion",
                                    "function f(n) { return f(n + 1) + 1; }\n"
                                    "function cpu_dump(d,a,b) { f(0); }",
                                    false, "The mapper script ran out of memory."}),
    [](const ::testing::TestParamInfo<RunawayScript>& i) { return std::string(i.param.name); });

// A damaged compiled script crashes the engine itself: the job ends with the
// signal, and the next job runs as if nothing happened.
TEST_F(Worker, CrashOfTheEngineEndsOnlyTheJob) {
    std::vector<uint8_t> code = compileSquirrel("return 0x12345678;");
    ASSERT_FALSE(code.empty());
    // The top level loads the constant with one instruction: 32-bit operand,
    // then the opcode (LOADINT). Turned into a LOAD of literal 0x12345678,
    // it reads gigabytes past the function's four-odd literals.
    const uint8_t loadInt[] = {0x78, 0x56, 0x34, 0x12, 0x02};
    auto at = std::search(code.begin(), code.end(), std::begin(loadInt), std::end(loadInt));
    ASSERT_NE(at, code.end());
    at[4] = 0x01;
    mount();
    writeFile(files.file("broken.cnut"), code);
    job(files.file("broken.cnut"));
    const JobRecord r = runJob(worker, job_);
    EXPECT_EQ(r.result, 0);
    expectOneEnding(r);
    EXPECT_EQ(r.log.last(), "The mapper script crashed (signal 11).");

    job(buildDir() + "/mapper/normal.nut");
    EXPECT_EQ(runJob(worker, job_).result, 1);
    EXPECT_EQ(readFile(files.file("out.bin")),
              std::vector<uint8_t>(rom.begin(), rom.begin() + 0x10000));
}

// The job runner spoken to directly: it answers a job with its frames and
// ends with status 0 once its stdin ends, after a job that failed or one
// that succeeded (whose read-ahead and engine loading are behind it).
TEST_F(Worker, RunnerEndsCleanlyAfterItsJobs) {
    mount();
    const std::string scriptPath = script("function cpu_dump(d, s, t) { cpu_read(d, 0, s); }");
    TempDir empty;
    for (const std::string& drive : {empty.path(), emu->dir()}) {
        platform::ChildProcess runner;
        std::string problem;
        ASSERT_TRUE(runner.start(jobRunnerPath().toStdString(), {}, &problem)) << problem;
        jobwire::Job job;
        job.operation = 0;
        job.romSize = 0x10000;
        job.scriptPath = scriptPath;
        job.driveFolders = {drive};
        const std::vector<uint8_t> payload = jobwire::encodeJob(job);
        uint8_t header[jobwire::kHeaderSize];
        jobwire::putHeader(header, jobwire::JobFrame, uint32_t(payload.size()));
        ASSERT_TRUE(runner.send(header, sizeof header));
        ASSERT_TRUE(runner.send(payload.data(), payload.size()));
        std::vector<char> kinds;
        size_t data = 0;
        while (runner.readExactly(header, sizeof header)) {
            std::vector<uint8_t> bytes(jobwire::headerLength(header));
            ASSERT_TRUE(bytes.empty() || runner.readExactly(bytes.data(), bytes.size()));
            kinds.push_back(char(jobwire::headerKind(header)));
            if (jobwire::headerKind(header) == jobwire::DataFrame)
                data += bytes.size();
            // The end of stdin says there is no next job (during a job it
            // would ask the runner to stop).
            if (jobwire::headerKind(header) == jobwire::EndFrame)
                runner.closeInput();
        }
        const platform::ChildProcess::Exit exit = runner.wait();
        EXPECT_TRUE(exit.exited) << "signal " << exit.signal << " with drive " << drive;
        EXPECT_EQ(exit.status, 0) << drive;
        ASSERT_FALSE(kinds.empty());
        EXPECT_EQ(kinds.back(), char(jobwire::EndFrame));
        EXPECT_EQ(data, drive == emu->dir() ? 0x10000u : 0u);
    }
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
