// roduvo-cli as a shell tool: version, quiet runs, --option=value, exit
// statuses that tell a good dump from a suspect one, and one-command
// backups. The real program against the emulated dumper.
#include "test_support.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct Cart {
    TempDir dir;
    std::vector<uint8_t> rom, save;
    std::unique_ptr<EmulatorMount> emu;
};

std::unique_ptr<Cart> mountCart(const RomSpec& spec, std::vector<std::string> extra = {}) {
    auto c = std::make_unique<Cart>();
    c->rom = makeRom(spec);
    c->save = pseudoRandomBytes(0x10000, spec.seed + 3);
    writeFile(c->dir.file("cart.md"), c->rom);
    writeFile(c->dir.file("cart.srm"), c->save);
    std::vector<std::string> options = {"--rom", c->dir.file("cart.md"), "--save",
                                        c->dir.file("cart.srm")};
    options.insert(options.end(), extra.begin(), extra.end());
    c->emu = std::make_unique<EmulatorMount>(options);
    return c;
}

} // namespace

TEST(CliConventions, VersionNamesWhatItCarries) {
    const ProcessResult r = cli({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("roduvo-cli 3.0\n", 0), 0u) << r.out;
    EXPECT_TRUE(has(r.out, "built-in firmware: GEN_PCB02_FW310\n")) << r.out;
    EXPECT_TRUE(has(r.out, "\nQt 5.")) << r.out;
    EXPECT_TRUE(has(r.out, "\nSquirrel 3.1")) << r.out;
}

// Quiet: the verdict lines alone (the verdict, and what the reads came to); a
// failure's reason on stderr in one line. (A
// board's name is taken in any case, as the panel spells it.)
TEST(CliConventions, QuietPrintsOnlyTheVerdictOrTheError) {
    RomSpec spec;
    auto c = mountCart(spec);
    TempDir out;
    ProcessResult r = cli({"-q", "--drive=" + c->emu->dir(), "dump-rom",
                           "--output=" + out.file("a.md"), "--mapper=Normal", "--size=1M"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Verdict: good\nReads: 2, all equal.\n");
    EXPECT_EQ(readFile(out.file("a.md")), c->rom);
    TempDir empty;
    r = cli({"--quiet", "--drive", empty.path(), "dump-rom", "-o", out.file("b.md"), "--size", "1M",
             "--mapper", "normal"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "roduvo-cli: Can not found device.\n");

    // A suspect image beside a kept file: where it went is part of the
    // verdict.
    EmulatorMount none;
    writeFile(out.file("keep.md"), {1});
    r = cli({"-q", "--drive", none.dir(), "dump-rom", "-o", out.file("keep.md"), "--size", "128K",
             "--mapper", "normal"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "Verdict: suspect\nReads: 2, all equal.\nThe dump is suspect: " +
                         out.file("keep.md") + " is kept as it was; the new image is " +
                         out.file("keep (suspect).md") + ".\n");
}

// The exit status tells a script whether the dump can be trusted. A 128 KB
// cartridge read as 1 MB shows its ROM again where the board ignores the
// high address lines (--mirror), or an open bus where it does not.
struct VerdictCase {
    const char* name;
    bool mirror;
    const char* size;
    int status;
    const char* ending;
};

class CliVerdicts : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(CliVerdicts, ExitStatusFollowsTheVerdict) {
    const VerdictCase& v = GetParam();
    RomSpec spec;
    spec.size = 0x20000;
    auto c = mountCart(spec, v.mirror ? std::vector<std::string>{"--mirror"}
                                      : std::vector<std::string>{});
    TempDir out;
    const ProcessResult r = cli({"--drive", c->emu->dir(), "dump-rom", "-o", out.file("x.md"),
                                 "--mapper", "normal", "--size", v.size});
    EXPECT_EQ(r.status, v.status) << r.out;
    EXPECT_TRUE(has(r.out, v.ending)) << r.out;
    EXPECT_TRUE(fileExists(out.file("x.md"))) << "a suspect dump is still written";
}

INSTANTIATE_TEST_SUITE_P(
    Boards, CliVerdicts,
    ::testing::Values(
        VerdictCase{"RightSize", false, "1Mbit", 0,
                    "Verdict: good\nReads: 2, all equal.\n>Success!\n"},
        VerdictCase{"RightSizeMirrored", true, "1Mbit", 0,
                    "Verdict: good\nReads: 2, all equal.\n>Success!\n"},
        VerdictCase{"TooLargeMirrored", true, "8Mbit", 3,
                    "Hint: the image repeats after 128KB: the ROM is probably 128KB; dump again "
                    "with ROM SIZE 1 Mbit (--size 1Mbit).\nVerdict: suspect\nReads: 2, all "
                    "equal.\n>Success!\n"},
        VerdictCase{"TooLargeOpenBus", false, "8Mbit", 3,
                    "Hint: the image is blank after 128KB: the ROM is probably 128KB; dump again "
                    "with ROM SIZE 1 Mbit (--size 1Mbit).\nVerdict: suspect\nReads: 2, all "
                    "equal.\n>Success!\n"}),
    [](const ::testing::TestParamInfo<VerdictCase>& i) { return std::string(i.param.name); });

// backup: ROM, save and a report, named after the cartridge, in one run.
TEST(CliBackup, RomSaveAndReport) {
    RomSpec spec;
    spec.size = 0x200000;
    spec.overseasTitle = "BACKUP/TEST";
    spec.saveRam = true;
    spec.saveRamType = 0xE0; // 16-bit, battery-backed
    spec.saveRamStart = 0x200000;
    spec.saveRamEnd = 0x20FFFF;
    auto c = mountCart(spec);
    TempDir out;
    const ProcessResult r = cli({"--drive", c->emu->dir(), "backup", out.path()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readFile(out.file("BACKUP_TEST.md")), c->rom);
    EXPECT_EQ(readFile(out.file("BACKUP_TEST.srm")), c->save);
    const std::vector<uint8_t> raw = readFile(out.file("BACKUP_TEST.txt"));
    const std::string report(raw.begin(), raw.end());
    for (const char* line :
         {"Device firmware: GEN_PCB02_FW310\n",
          "Save RAM: 0x200000-0x20FFFF, 16-bit, battery-backed\n", "Dump rom finish.\n",
          "Verdict: good\n", "Dump save finish.\n", "Program: roduvo-cli 3.0\n"})
        EXPECT_TRUE(has(report, line)) << line << "\n---\n" << report;
    EXPECT_TRUE(has(report, "\nDate: 20")) << report;
}

// A cartridge Info cannot identify is backed up only as the user says.
TEST(CliBackup, UnknownCartridgeNeedsSizeAndBoard) {
    RomSpec spec;
    spec.size = 0x20000;
    spec.romEnd = 0; // no sane header
    auto c = mountCart(spec);
    TempDir out;
    ProcessResult r = cli({"--drive", c->emu->dir(), "backup", out.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "Can not auto detect cartridge information.\n")) << r.out;
    EXPECT_TRUE(has(r.err, "roduvo-cli: Can not auto detect cartridge information.\n")) << r.err;
    r = cli(
        {"--drive", c->emu->dir(), "backup", out.path(), "--size", "1Mbit", "--mapper", "normal"});
    EXPECT_NE(r.status, 1) << r.out << r.err;
    EXPECT_EQ(readFile(out.file("RODUVO TEST CARTRIDGE.md")), c->rom);
    EXPECT_FALSE(fileExists(out.file("RODUVO TEST CARTRIDGE.srm")));
}

// The files an older release kept in the toolkit's folders move to the
// product's own folders the first time the program runs, with one line on
// stderr; a newer file of the same name in the new folder stays; the next
// run has nothing to move and says nothing.
TEST(CliConventions, OldFilesMoveOnceToTheProductsFolders) {
    TempDir home, drive;
    const std::string data = home.file("data"), config = home.file("config"),
                      cache = home.file("cache");
    for (const std::string& base : {data, config, cache}) {
        ASSERT_TRUE(mkdir(base.c_str(), 0700) == 0 &&
                    mkdir((base + "/Dummy Project").c_str(), 0700) == 0);
    }
    const std::string oldData = data + "/Dummy Project/Dummy name";
    ASSERT_EQ(mkdir(oldData.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((oldData + "/saves-before-write").c_str(), 0700), 0);
    writeFile(oldData + "/saves-before-write/GAME 2025-01-01 000000.srm", {1, 2, 3});
    writeFile(config + "/Dummy Project/Dummy name.conf", {'[', ']', '\n'});
    const std::string oldCache = cache + "/Dummy Project/Dummy name";
    ASSERT_EQ(mkdir(oldCache.c_str(), 0700), 0);
    writeFile(oldCache + "/index", {9});
    // A newer file of the same name in the new cache folder.
    ASSERT_EQ(mkdir((cache + "/roduvo").c_str(), 0700), 0);
    writeFile(cache + "/roduvo/index", {7});
    const std::map<std::string, std::string> env = {
        {"XDG_DATA_HOME", data}, {"XDG_CONFIG_HOME", config}, {"XDG_CACHE_HOME", cache}};
    const std::vector<std::string> argv = {program("roduvo-cli"), "--drive", drive.path(), "info"};
    const auto movedLines = [](const std::string& err) {
        int n = 0;
        for (size_t at = err.find("roduvo-cli: Moved "); at != std::string::npos;
             at = err.find("roduvo-cli: Moved ", at + 1))
            ++n;
        return n;
    };

    ProcessResult r = run(argv, env);
    EXPECT_EQ(r.status, 1) << "no dumper there";
    EXPECT_EQ(movedLines(r.err), 1) << r.err;
    EXPECT_TRUE(has(r.err, "roduvo-cli: Moved 1 file from " + oldData + " to " + data +
                               "/roduvo; 1 file from " + config +
                               "/Dummy Project/Dummy name.conf to " + config +
                               "/roduvo/roduvo.conf"))
        << r.err;
    EXPECT_TRUE(has(r.err, "1 file stayed in " + oldCache +
                               ": the new folder has one of the same name, as new or newer."))
        << r.err;
    EXPECT_EQ(readFile(data + "/roduvo/saves-before-write/GAME 2025-01-01 000000.srm"),
              (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(readFile(config + "/roduvo/roduvo.conf"), (std::vector<uint8_t>{'[', ']', '\n'}));
    EXPECT_EQ(readFile(cache + "/roduvo/index"), std::vector<uint8_t>{7}) << "the newer stays";
    EXPECT_EQ(readFile(oldCache + "/index"), std::vector<uint8_t>{9}) << "nothing lost";
    EXPECT_FALSE(fileExists(oldData));
    EXPECT_FALSE(fileExists(data + "/Dummy Project")) << "emptied, removed";

    r = run(argv, env);
    EXPECT_EQ(movedLines(r.err), 0) << r.err;
}

namespace {

// Runs roduvo-cli in folder with its stdout on outFd (a pty, or a pipe the
// caller reads), stderr gathered, no stdin; its exit status (-1 when
// killed) and stderr.
struct Spawned {
    int status = -1;
    std::string err;
};
Spawned spawnCli(const std::vector<std::string>& args, int outFd, const std::string& folder,
                 const std::function<void()>& whileRunning = {}) {
    int errPipe[2];
    if (pipe(errPipe) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        dup2(outFd, STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        // Only the caller's end of stdout stays: its other end is not ours.
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        std::vector<std::string> argv = {program("roduvo-cli")};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (std::string& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        _exit(127);
    }
    close(errPipe[1]);
    if (whileRunning)
        whileRunning();
    Spawned s;
    char buffer[4096];
    for (ssize_t n; (n = read(errPipe[0], buffer, sizeof buffer)) > 0;)
        s.err.append(buffer, size_t(n));
    close(errPipe[0]);
    int raw = 0;
    waitpid(pid, &raw, 0);
    s.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return s;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

} // namespace

// -o -: the image on stdout, for a pipe, with the lines and the verdict on
// stderr and the exit status as for a file; the save in its layout too.
TEST(CliStandardOutput, TheImageGoesDownThePipe) {
    RomSpec spec;
    spec.size = 0x100000;
    spec.saveRam = true;
    auto c = mountCart(spec);
    TempDir work;
    ProcessResult r = run({program("roduvo-cli"), "--drive", c->emu->dir(), "dump-rom", "-o", "-"},
                          {}, 120, work.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == std::string(c->rom.begin(), c->rom.end())) << "the image, and only it";
    EXPECT_TRUE(has(r.err, "Reading data from ROM to file:\n-\n")) << r.err;
    EXPECT_TRUE(has(r.err, "Verdict: good\nReads: 2, all equal.\n>Success!\n")) << r.err;
    EXPECT_TRUE(namesIn(work.path()).empty()) << "no file, no temporary";

    r = run({program("roduvo-cli"), "--drive", c->emu->dir(), "dump-save", "-o", "-",
             "--save-layout", "doubled"},
            {}, 120, work.path());
    EXPECT_EQ(r.status, 0) << r.err;
    std::string doubled;
    for (size_t i = 1; i < c->save.size(); i += 2)
        doubled.append(2, char(c->save[i]));
    EXPECT_TRUE(r.out == doubled) << r.out.size() << " bytes";
    EXPECT_TRUE(has(r.err, ">Success!\n")) << r.err;
}

// A terminal on stdout is refused before anything is read: the image is
// binary. A reader that goes away stops the job, and nothing is kept.
TEST(CliStandardOutput, NotOnATerminalAndNothingKeptWhenTheReaderGoes) {
    RomSpec spec;
    spec.size = 0x400000;
    auto c = mountCart(spec, {"--throttle", "4000"});
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    TempDir work;
    const Spawned onTerminal =
        spawnCli({"--drive", c->emu->dir(), "dump-rom", "-o", "-"}, slave, work.path());
    close(slave);
    close(master);
    EXPECT_EQ(onTerminal.status, 2);
    EXPECT_EQ(onTerminal.err,
              "roduvo-cli: -o - writes the image to standard output, which is a terminal: send "
              "it to a file or a pipe\nTry 'roduvo-cli --help'.\n");

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const Spawned gone =
        spawnCli({"--drive", c->emu->dir(), "dump-rom", "-o", "-"}, out[1], work.path(), [&] {
            close(out[1]);
            usleep(300000); // the dump is under way
            close(out[0]);  // and its reader goes
        });
    EXPECT_EQ(gone.status, 1) << gone.err;
    EXPECT_TRUE(has(gone.err, "standard output is closed")) << gone.err;
    EXPECT_TRUE(namesIn(work.path()).empty());
}

namespace {

// The one JSON object a --json run printed: stdout is that object on one
// line and nothing else.
QJsonObject jsonOf(const ProcessResult& r) {
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << r.out;
    EXPECT_TRUE(doc.isObject()) << r.out;
    return doc.object();
}

std::set<std::string> keysOf(const QJsonObject& o) {
    std::set<std::string> keys;
    for (const QString& key : o.keys())
        keys.insert(key.toStdString());
    return keys;
}

} // namespace

// --json: the keys of every command's object, which the manual page lists;
// what they hold for a dump; the lines on stderr; a failure and a usage
// error as objects too.
TEST(CliJson, EveryCommandsKeys) {
    RomSpec spec;
    spec.size = 0x100000;
    spec.saveRam = true;
    auto c = mountCart(spec);
    TempDir out, data;
    const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", data.path()}};
    const std::set<std::string> common = {"command",   "ok",      "status", "error", "dumper",
                                          "cartridge", "verdict", "files",  "kept"};
    std::set<std::string> writeKeys = common;
    writeKeys.insert({"save_file", "verified", "written_bytes"});
    std::set<std::string> dumpKeys = common;
    dumpKeys.insert("reads");
    std::set<std::string> backupKeys = dumpKeys;
    backupKeys.insert("save_reads");
    writeFile(out.file("new.srm"), pseudoRandomBytes(0x8000, 4));
    const struct {
        std::vector<std::string> args;
        std::set<std::string> keys;
        size_t files, kept;
    } cases[] = {
        {{"info"}, common, 0, 0},
        {{"dump-rom", "-o", out.file("a.md")}, dumpKeys, 1, 0},
        {{"dump-save", "-o", out.file("a.srm"), "--save-layout", "packed"}, dumpKeys, 1, 0},
        {{"write-save", out.file("new.srm")}, writeKeys, 0, 1},
        {{"backup", out.file("set")}, backupKeys, 3, 0},
    };
    for (const auto& k : cases) {
        std::vector<std::string> argv = {program("roduvo-cli"), "--drive", c->emu->dir()};
        argv.insert(argv.end(), k.args.begin(), k.args.end());
        argv.push_back("--json");
        const ProcessResult r = run(argv, env, 120);
        EXPECT_EQ(r.status, 0) << k.args[0] << ": " << r.err;
        const QJsonObject o = jsonOf(r);
        EXPECT_EQ(keysOf(o), k.keys) << k.args[0];
        EXPECT_EQ(o["command"].toString().toStdString(), k.args[0]);
        EXPECT_TRUE(o["ok"].toBool()) << k.args[0];
        EXPECT_TRUE(o["error"].isNull()) << k.args[0];
        EXPECT_EQ(size_t(o["files"].toArray().size()), k.files) << k.args[0];
        EXPECT_EQ(size_t(o["kept"].toArray().size()), k.kept) << k.args[0];
        // Nothing confirms this cartridge: read twice, every block equal.
        for (const char* key : {"reads", "save_reads"}) {
            if (!k.keys.count(key))
                continue;
            const QJsonObject reads = o[key].toObject();
            EXPECT_EQ(reads["passes"].toInt(), 2) << k.args[0] << " " << key;
            EXPECT_GT(reads["blocks"].toInt(), 0) << k.args[0] << " " << key;
            for (const char* none : {"differed", "settled", "unstable", "rereads"})
                EXPECT_EQ(reads[none].toInt(-1), 0) << k.args[0] << " " << key << " " << none;
        }
        const QJsonObject cartridge = o["cartridge"].toObject();
        EXPECT_EQ(keysOf(cartridge),
                  (std::set<std::string>{"title", "alt_title", "year", "publisher", "rom_bytes",
                                         "identified_by", "dat", "listed_as", "board", "mmc_type",
                                         "save", "name"}))
            << k.args[0];
        EXPECT_EQ(keysOf(cartridge["save"].toObject()),
                  (std::set<std::string>{"kind", "bytes", "eeprom_family", "eeprom_chip"}));
        EXPECT_EQ(keysOf(o["dumper"].toObject()), (std::set<std::string>{"folder", "firmware"}));
        for (const QJsonValue& file : o["files"].toArray())
            EXPECT_EQ(keysOf(file.toObject()),
                      (std::set<std::string>{"role", "path", "bytes", "crc32", "sha1", "layout"}));
        EXPECT_TRUE(
            has(r.err, k.args[0] == "info" ? "--MD/GENS Cartridge information--" : ">Success!"))
            << "the lines on stderr: " << r.err;
    }

    // What a ROM dump's object says.
    ProcessResult r = run({program("roduvo-cli"), "--drive", c->emu->dir(), "dump-rom", "-o",
                           out.file("b.md"), "--json"},
                          env, 120);
    QJsonObject o = jsonOf(r);
    EXPECT_EQ(o["verdict"].toString(), QString("good"));
    EXPECT_EQ(o["status"].toInt(), 0);
    const QJsonObject rom = o["files"].toArray().at(0).toObject();
    EXPECT_EQ(rom["role"].toString(), QString("rom"));
    EXPECT_EQ(rom["path"].toString().toStdString(), out.file("b.md"));
    EXPECT_EQ(rom["bytes"].toInt(), int(c->rom.size()));
    // As crc32(1) and sha1sum(1) say of the file.
    const QString crc = QString::fromStdString(run({"/usr/bin/crc32", out.file("b.md")}).out)
                            .section(QLatin1Char(' '), 0, 0)
                            .trimmed()
                            .toUpper();
    const QString sha1 = QString::fromStdString(run({"/usr/bin/sha1sum", out.file("b.md")}).out)
                             .section(QLatin1Char(' '), 0, 0);
    EXPECT_EQ(rom["crc32"].toString().toStdString(), crc.toStdString());
    EXPECT_EQ(rom["sha1"].toString().toStdString(), sha1.toStdString());
    EXPECT_EQ(o["cartridge"].toObject()["board"].toString(), QString("normal"));
    EXPECT_EQ(o["dumper"].toObject()["folder"].toString().toStdString(), c->emu->dir());

    // A failure, and a usage error: objects too, with the reason.
    TempDir empty;
    r = run({program("roduvo-cli"), "--drive", empty.path(), "info", "--json"}, env);
    o = jsonOf(r);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(o["ok"].toBool());
    EXPECT_EQ(o["status"].toInt(), 1);
    EXPECT_EQ(o["error"].toString(), QString("Can not found dump device."));
    EXPECT_EQ(keysOf(o), common);
    r = run({program("roduvo-cli"), "--drive", empty.path(), "dump-save", "--save-layout", "x",
             "--json"},
            env);
    o = jsonOf(r);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(o["status"].toInt(), 2);
    EXPECT_EQ(o["error"].toString(), QString("bad save layout x: bus, packed or doubled"));
    // update-firmware takes no --json: a usage error, and no object.
    r = run({program("roduvo-cli"), "--drive", empty.path(), "update-firmware", "--json"}, env);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
}
