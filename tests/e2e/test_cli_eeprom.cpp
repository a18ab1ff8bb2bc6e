// roduvo-cli and saves in a serial EEPROM, against roduvo-emu --eeprom: the
// save dump and the save write of each family (the cartridge's row of the
// built-in list, or the user's --eeprom), and what must never happen: a
// file of the wrong size written, a board the dumper cannot drive touched,
// a failed write that does not say where the kept save is, a blank chip's
// dump over a save. Every chip of every family goes through the same jobs in
// tests/core/test_eeprom_jobs.cpp; the 8 KB chips through this program in
// bench/eeprom.sh.
#include "test_support.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <unistd.h>

using namespace testsupport;

namespace {

std::string text(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A header of the built-in list's own table (serial empty: a cartridge no
// list knows).
struct Header {
    const char* serial;
    int checksum;
    int64_t firstLong;
};

// A cartridge with its EEPROM on the emulated dumper, the files of one test
// and a data folder of its own (where a write keeps the save that was
// there).
class Eeprom : public ::testing::Test {
  protected:
    TempDir dir, home;
    std::unique_ptr<EmulatorMount> emu;

    void mount(const Header& header, const std::string& setup, const std::vector<uint8_t>& save,
               std::vector<std::string> extra = {}) {
        RomSpec spec;
        spec.size = 0x100000;
        if (*header.serial) {
            spec.serial = header.serial;
            spec.checksum = header.checksum;
            spec.firstLong = header.firstLong;
        }
        writeFile(dir.file("cart.md"), makeRom(spec));
        writeFile(dir.file("chip.eep"), save);
        std::vector<std::string> options = {
            "--rom",  dir.file("cart.md"),  "--eeprom",          setup,
            "--save", dir.file("chip.eep"), "--save-out",        dir.file("after.eep"),
            "--log",  dir.file("emu.log"),  "--eeprom-write-us", "1000"};
        options.insert(options.end(), extra.begin(), extra.end());
        emu = std::make_unique<EmulatorMount>(options);
        ASSERT_TRUE(emu->mounted());
    }
    ProcessResult cli(std::vector<std::string> args) {
        std::vector<std::string> argv = {program("roduvo-cli"), "--drive", emu->dir()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, {{"RODUVO_JOB_RUNNER", ""}, {"XDG_DATA_HOME", home.path()}}, 240);
    }
    // What the chip holds once the dumper is unplugged.
    std::vector<uint8_t> chipAtEnd() {
        emu->unmount();
        return readFile(dir.file("after.eep"));
    }
    std::string log() const { return text(dir.file("emu.log")); }
    // The saves kept before a write.
    std::vector<std::string> kept() const {
        std::vector<std::string> found;
        const std::function<void(const std::string&)> walk = [&](const std::string& folder) {
            DIR* d = opendir(folder.c_str());
            while (dirent* e = d ? readdir(d) : nullptr) {
                const std::string name = e->d_name;
                if (name == "." || name == "..")
                    continue;
                if (e->d_type == DT_DIR)
                    walk(folder + "/" + name);
                else if (folder.find("/saves-before-write") != std::string::npos)
                    found.push_back(folder + "/" + name);
            }
            if (d)
                closedir(d);
        };
        walk(home.path());
        return found;
    }
};

struct Row {
    const char* name;
    Header header;      // the game whose row says the EEPROM, or none
    const char* chipOn; // what the emulated board is
    const char* named;  // --eeprom, for a cartridge no row knows; or nullptr
    const char* found;  // the setup the job says it drives
    uint32_t size;
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

// One row of each family, and a chip of each mode; the games' rows by Info,
// the others by --eeprom.
const Row kRows[] = {
    {"sega_WonderBoy", {"GM G-4060  -00", 0x9D79, -1}, "sega:x24c01", nullptr, "sega:x24c01", 128},
    {"ea_NHLPA93", {"GM T-50396 -00", 0x2799, -1}, "ea:x24c01", nullptr, "ea:x24c01", 128},
    // The row says acclaim1: the probe finds the board reading SDA on D0.
    {"acclaim1_NBAJam",
     {"GM T-081326-00", 0x694F, -1},
     "acclaim1-d0:24c02",
     nullptr,
     "acclaim1-d0:24c02",
     256},
    {"codemasters_MicroMachinesMilitary",
     {"GM 00000000-00", 0x168B, 0x444E4C44},
     "codemasters:24c08",
     nullptr,
     "codemasters:24c08",
     1024},
    {"sega_24c01_named", {"", 0, -1}, "sega:24c01", "sega:24c01", "sega:24c01", 128},
    {"acclaim1_24c04_named",
     {"", 0, -1},
     "acclaim1:24c04",
     "acclaim1:24c04",
     "acclaim1:24c04",
     512},
};

} // namespace

class Families : public Eeprom, public ::testing::WithParamInterface<Row> {};

// The dump is the chip's bytes, read twice; the write keeps what was there,
// and the chip then holds the file.
TEST_P(Families, TheDumpIsTheChipAndTheWriteReadsBack) {
    const Row& row = GetParam();
    const std::vector<uint8_t> before = pseudoRandomBytes(row.size, 1);
    mount(row.header, row.chipOn, before);
    std::vector<std::string> named;
    if (row.named)
        named = {"--eeprom", row.named};

    std::vector<std::string> dump = {"dump-save", "-o", dir.file("save.srm")};
    dump.insert(dump.end(), named.begin(), named.end());
    ProcessResult r = cli(dump);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readFile(dir.file("save.srm")), before);
    const std::string serial =
        "Serial EEPROM: " + std::string(row.found) + ", " + std::to_string(row.size) + " bytes.\n";
    EXPECT_NE(r.out.find(serial), std::string::npos) << r.out;
    if (!row.named) {
        EXPECT_NE(r.out.find("Save: serial EEPROM, "), std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find("Reads: 2, all equal.\n>Success!\n"), std::string::npos) << r.out;

    const std::vector<uint8_t> file = pseudoRandomBytes(row.size, 2);
    writeFile(dir.file("new.srm"), file);
    std::vector<std::string> write = {"-q", "write-save", dir.file("new.srm")};
    write.insert(write.end(), named.begin(), named.end());
    r = cli(write);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "Save EEPROM written and verified (" + std::to_string(row.size) + " bytes).\n");
    const std::vector<std::string> saves = kept();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(readFile(saves[0]), before);
    EXPECT_EQ(chipAtEnd(), file);
}

INSTANTIATE_TEST_SUITE_P(Cli, Families, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// A file that is no chip's bytes is refused before the dumper is touched
// (named), or before any bus write (the row's, once Info has read).
TEST_F(Eeprom, AWrongSizeIsRefusedBeforeAnyBusWrite) {
    const std::vector<uint8_t> before = pseudoRandomBytes(128, 3);
    mount({"GM G-4060  -00", 0x9D79, -1}, "sega:x24c01", before);
    writeFile(dir.file("short.srm"), std::vector<uint8_t>(100, 1));
    ProcessResult r = cli({"write-save", dir.file("short.srm"), "--eeprom", "sega:x24c01"});
    EXPECT_EQ(r.status, 1);
    const std::string line = "The save file " + dir.file("short.srm") +
                             " has 100 bytes: the serial EEPROM sega:x24c01 holds 128 bytes "
                             "(x24c01) (a longer file only with 0xFF past them).";
    EXPECT_EQ(r.out, line + "\n>Operation failure.\n");
    EXPECT_EQ(r.err, "roduvo-cli: " + line + "\n");
    EXPECT_EQ(log().find("DEVICE_INIT"), std::string::npos) << log();

    std::vector<uint8_t> padded(65536, 0xFF);
    padded[4000] = 0;
    writeFile(dir.file("padded.srm"), padded);
    r = cli({"write-save", dir.file("padded.srm")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("has 65536 bytes: the serial EEPROM sega:x24c01 holds 128 bytes"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("Save: serial EEPROM, sega wiring"), std::string::npos) << "Info ran";
    EXPECT_EQ(log().find("I2C"), std::string::npos) << log();
    EXPECT_TRUE(kept().empty());
    EXPECT_EQ(chipAtEnd(), before);
}

// No chip answers: one clear line, and nothing changed.
TEST_F(Eeprom, NoAcknowledgeIsOneLineAndTheCartridgeUntouched) {
    const std::vector<uint8_t> before = pseudoRandomBytes(128, 4);
    mount({"GM G-4060  -00", 0x9D79, -1}, "sega:x24c01", before, {"--eeprom-no-ack"});
    ProcessResult r = cli({"dump-save", "-o", dir.file("save.srm")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "roduvo-cli: The serial EEPROM could not be read: no EEPROM acknowledged on "
                     "sega:x24c01 (SDA read at 0x200001, D0): nothing was written.\n");
    EXPECT_FALSE(fileExists(dir.file("save.srm")));
    writeFile(dir.file("new.srm"), pseudoRandomBytes(128, 5));
    r = cli({"write-save", dir.file("new.srm")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "roduvo-cli: The save on the serial EEPROM could not be kept: no EEPROM "
                     "acknowledged on sega:x24c01 (SDA read at 0x200001, D0): nothing was "
                     "written.\n");
    EXPECT_TRUE(kept().empty());
    EXPECT_EQ(chipAtEnd(), before);
    EXPECT_NE(log().find("not acknowledged: no chip answers"), std::string::npos);
}

// Writes from byte 0x40 on do not stick: the read-back (read again, as it
// differs) catches it, and the line names the kept save.
TEST_F(Eeprom, AStuckWriteIsCaughtByTheReadBackNamingTheKeptSave) {
    const std::vector<uint8_t> before = pseudoRandomBytes(128, 6);
    mount({"GM G-4060  -00", 0x9D79, -1}, "sega:x24c01", before, {"--save-stuck-from", "0x40"});
    const std::vector<uint8_t> file = pseudoRandomBytes(128, 7);
    writeFile(dir.file("new.srm"), file);
    const ProcessResult r = cli({"write-save", dir.file("new.srm")});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> saves = kept();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(readFile(saves[0]), before);
    EXPECT_NE(r.err.find("roduvo-cli: The serial EEPROM does not read back as written: first "
                         "difference at 0x00"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("The save that was on the cartridge is kept in " + saves[0] + ".\n"),
              std::string::npos)
        << r.err;
    std::vector<uint8_t> expected(file.begin(), file.begin() + 0x40);
    expected.insert(expected.end(), before.begin() + 0x40, before.end());
    EXPECT_EQ(chipAtEnd(), expected);
}

// The PAL-decoded Acclaim board clocks SCL with a write the dumper cannot
// make: the save dump and write are refused before any bus write, naming it.
TEST_F(Eeprom, Acclaim2IsRefusedNamingWhatItNeeds) {
    const std::vector<uint8_t> before = pseudoRandomBytes(256, 8);
    mount({"GM T-081276-00", 0x7651, -1}, "acclaim2:24c02", before);
    ProcessResult r = cli({"dump-save", "-o", dir.file("save.srm")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "roduvo-cli: The serial EEPROM acclaim2:24c02 cannot be read: the acclaim2 "
                     "board needs a byte write on the upper strobe alone at 0x200000 (SCL on D8), "
                     "which the dumper cannot make.\n");
    writeFile(dir.file("new.srm"), pseudoRandomBytes(256, 9));
    r = cli({"write-save", dir.file("new.srm"), "--eeprom", "acclaim2:24c02"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("acclaim2:24c02 cannot be written: the acclaim2 board needs a byte write "
                         "on the upper strobe alone"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(log().find("I2C"), std::string::npos) << log();
    EXPECT_EQ(log().find("BUS_WRITE"), std::string::npos) << log();
    EXPECT_EQ(chipAtEnd(), before);
}

// An EEPROM named for a cartridge whose header declares save RAM where the
// wiring writes: the save RAM would take the bit-banged writes, so nothing
// is sent.
TEST_F(Eeprom, AnEepromNamedOverDeclaredSaveRamSendsNothing) {
    RomSpec spec;
    spec.size = 0x100000;
    spec.saveRam = true; // 0x200001-0x20FFFF, odd bytes
    writeFile(dir.file("cart.md"), makeRom(spec));
    const std::vector<uint8_t> sram = pseudoRandomBytes(0x10000, 14);
    writeFile(dir.file("cart.srm"), sram);
    emu = std::make_unique<EmulatorMount>(std::vector<std::string>{
        "--rom", dir.file("cart.md"), "--save", dir.file("cart.srm"), "--save-out",
        dir.file("after.srm"), "--log", dir.file("emu.log")});
    const ProcessResult r = cli({"dump-save", "--eeprom", "sega:x24c01", "-o", dir.file("x.srm")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "roduvo-cli: The header declares save RAM at 0x200001-0x20FFFF, where the "
                     "sega wiring writes: driving a serial EEPROM there would change it, so "
                     "nothing was sent (read it as SRAM: RAM TYPE SRAM, --ram-type sram).\n");
    emu->unmount();
    EXPECT_EQ(readFile(dir.file("after.srm")), sram);
    EXPECT_EQ(log().find("BUS_WRITE"), std::string::npos) << log();
}

// A chip never saved to reads all 0xFF, once: it never replaces a save.
TEST_F(Eeprom, ABlankSaveNeverReplacesAFile) {
    mount({"GM T-50396 -00", 0x2799, -1}, "ea:x24c01", std::vector<uint8_t>(128, 0xFF));
    const std::vector<uint8_t> mine = pseudoRandomBytes(128, 10);
    writeFile(dir.file("save.srm"), mine);
    const ProcessResult r = cli({"dump-save", "-o", dir.file("save.srm")});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(readFile(dir.file("save.srm")), mine);
    EXPECT_EQ(readFile(dir.file("save (suspect).srm")), std::vector<uint8_t>(128, 0xFF));
    EXPECT_NE(r.out.find("Hint: every byte of the EEPROM is 0xFF: it holds no save.\nThe save is "
                         "suspect: " +
                         dir.file("save.srm") + " is kept as it was; the new save is " +
                         dir.file("save (suspect).srm") + ".\n>Success!\n"),
              std::string::npos)
        << r.out;
}

// --json names the EEPROM driven and its file's layout; -o - gives the
// chip's bytes on standard output.
TEST_F(Eeprom, JsonAndStandardOutput) {
    const std::vector<uint8_t> before = pseudoRandomBytes(128, 15);
    mount({"GM G-4060  -00", 0x9D79, -1}, "sega:x24c01", before);
    ProcessResult r = cli({"--json", "dump-save", "-o", dir.file("save.srm")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\"eeprom\":\"sega:x24c01\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"layout\":\"eeprom\""), std::string::npos) << r.out;
    r = cli({"dump-save", "-o", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), before);
}

// A backup takes the EEPROM the cartridge's row names, raw.
TEST_F(Eeprom, ABackupTakesTheEeprom) {
    const std::vector<uint8_t> before = pseudoRandomBytes(128, 11);
    mount({"GM G-4060  -00", 0x9D79, -1}, "sega:x24c01", before);
    const ProcessResult r = cli({"backup", dir.file("set")});
    // 3: the made-up ROM under the game's header has not the game's checksum.
    ASSERT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.out.find("Verdict: suspect\n"), std::string::npos) << r.out;
    const std::string base = dir.file("set/Wonder Boy in Monster World (Europe, USA)");
    EXPECT_EQ(readFile(base + ".srm"), before);
    EXPECT_NE(text(base + ".txt").find("Serial EEPROM: sega:x24c01, 128 bytes.\n"),
              std::string::npos);
    EXPECT_NE(text(base + ".txt")
                  .find("Save file: the serial EEPROM's bytes, raw, the chip's "
                        "size.\n"),
              std::string::npos)
        << text(base + ".txt");
}

// A signal while the EEPROM is written waits for the page in progress; the
// job then says how far it is written and where the kept save is.
TEST_F(Eeprom, ASignalDuringTheWriteStopsBetweenPages) {
    const std::vector<uint8_t> before = pseudoRandomBytes(1024, 12);
    // 20 ms a page: 64 pages last over a second.
    mount({"GM 00000000-00", 0x168B, 0x444E4C44}, "codemasters:24c08", before,
          {"--eeprom-write-us", "20000"});
    const std::vector<uint8_t> file = pseudoRandomBytes(1024, 13);
    writeFile(dir.file("new.srm"), file);
    Process p({program("roduvo-cli"), "--drive", emu->dir(), "write-save", dir.file("new.srm")},
              {{"RODUVO_JOB_RUNNER", ""}, {"XDG_DATA_HOME", home.path()}});
    ASSERT_TRUE(p.waitForOutput("The save that was on the cartridge is kept in ", 120));
    usleep(300 * 1000);
    p.signal(SIGINT);
    // A second signal does not cut the page short (sent apart: two threads
    // could take two signals sent at once in either order).
    usleep(50 * 1000);
    p.signal(SIGTERM);
    const ProcessResult r = p.finish(60);
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    const std::vector<std::string> saves = kept();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(readFile(saves[0]), before);
    const std::string stopped = "Canceled.\nThe EEPROM is written from 0x0000 to 0x";
    const size_t at = r.out.find(stopped);
    ASSERT_NE(at, std::string::npos) << r.out;
    const uint32_t last = uint32_t(std::stoul(r.out.substr(at + stopped.size(), 4), nullptr, 16));
    EXPECT_EQ((last + 1) % 16, 0u) << "whole pages";
    EXPECT_NE(r.out.find(" only; the save that was on the cartridge is kept in " + saves[0] +
                         ".\n>Operation failure.\n"),
              std::string::npos)
        << r.out;
    const std::vector<uint8_t> now = chipAtEnd();
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + last + 1, file.begin()));
    EXPECT_TRUE(std::equal(now.begin() + last + 1, now.end(), before.begin() + last + 1));
}
