// roduvo-cli write-save against the emulated dumper: a save goes back on its
// cartridge, the one there is kept first, and what is written is read back;
// the emulator says at its end what the save RAM holds (--save-out).
#include "test_support.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <regex>
#include <sys/stat.h>

using namespace testsupport;

namespace {

struct SaveCart {
    const char* name;
    const char* board;      // the emulator's and --mapper's
    uint32_t romSize;       // SSF2: above 4 MB, the save switched over the ROM
    uint8_t saveRamType;    // 0xF8 odd bytes, 0xE0 16-bit
    uint32_t window;        // the save's bus bytes from 0x200000
    const char* layout;     // the file's: bus, packed (the chip's lane only) or doubled
    bool sayLayout = false; // write-save is told it (--save-layout): its bytes cannot tell
};

// The files one test needs: cartridge, the save on it, a new save, and a
// data folder of its own (where the save kept before the write goes).
class SaveWrite : public ::testing::Test {
  protected:
    TempDir dir, home;
    std::vector<uint8_t> oldSave;

    std::unique_ptr<EmulatorMount> mount(const SaveCart& c, std::vector<std::string> extra = {}) {
        RomSpec spec;
        spec.size = c.romSize;
        // A type of 0: the header declares no save RAM.
        spec.saveRam = c.saveRamType != 0;
        spec.saveRamType = c.saveRamType;
        spec.saveRamStart = c.saveRamType == 0xF8 ? 0x200001 : 0x200000;
        spec.saveRamEnd = 0x200000 + c.window - 1;
        writeFile(dir.file("cart.md"), makeRom(spec));
        oldSave = pseudoRandomBytes(c.window, 7);
        writeFile(dir.file("old.srm"), oldSave);
        std::vector<std::string> options = {
            "--rom",      dir.file("cart.md"),   "--save", dir.file("old.srm"), "--board", c.board,
            "--save-out", dir.file("after.srm"), "--log",  dir.file("emu.log")};
        options.insert(options.end(), extra.begin(), extra.end());
        return std::make_unique<EmulatorMount>(options);
    }
    ProcessResult write(const EmulatorMount& emu, const std::string& file,
                        std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {program("roduvo-cli"), "--drive", emu.dir(), "write-save",
                                         file};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return run(argv, {{"RODUVO_JOB_RUNNER", ""}, {"XDG_DATA_HOME", home.path()}}, 120);
    }
    // The one save kept before a write.
    std::string backup() const {
        const std::string folder = home.path() + "/roduvo/saves-before-write";
        DIR* d = opendir(folder.c_str());
        std::string found;
        while (d && (found.empty())) {
            dirent* e = readdir(d);
            if (!e)
                break;
            if (e->d_name[0] != '.')
                found = folder + "/" + e->d_name;
        }
        if (d)
            closedir(d);
        return found;
    }
    std::string log() const {
        const std::vector<uint8_t> bytes = readFile(dir.file("emu.log"));
        return std::string(bytes.begin(), bytes.end());
    }
};

// Whether the chip keeps the byte at this offset from 0x200000.
bool onLane(const SaveCart& c, size_t offset) {
    return c.saveRamType != 0xF8 || (offset & 1);
}

// The file of a bus image in the cartridge's layout, made here from the
// layouts' definitions: packed keeps the chip's lane; doubled is 16-bit
// little-endian words, an 8-bit chip's byte in both halves of its word.
std::vector<uint8_t> fileOf(const SaveCart& c, const std::vector<uint8_t>& bus) {
    const std::string layout = c.layout;
    std::vector<uint8_t> file;
    for (size_t i = 0; i < bus.size(); i += 2) {
        if (layout == "bus" || (layout == "packed" && c.saveRamType != 0xF8)) {
            file.push_back(bus[i]);
            file.push_back(bus[i + 1]);
        } else if (layout == "packed") {
            file.push_back(bus[i + 1]);
        } else if (c.saveRamType != 0xF8) {
            file.push_back(bus[i + 1]);
            file.push_back(bus[i]);
        } else {
            file.push_back(bus[i + 1]);
            file.push_back(bus[i + 1]);
        }
    }
    return file;
}

const char* layoutLine(const SaveCart& c) {
    const std::string layout = c.layout;
    return layout == "packed"    ? "The file is packed ("
           : layout == "doubled" ? "The file is doubled ("
                                 : "The file is in the bus layout (";
}

} // namespace

class SaveWriteBack : public SaveWrite, public ::testing::WithParamInterface<SaveCart> {};

// Written, read back, said in one line; the save RAM then holds the new save
// in its lanes and what was there in the others; the save kept before is
// what the cartridge held.
TEST_P(SaveWriteBack, WrittenVerifiedAndKept) {
    const SaveCart& c = GetParam();
    {
        auto emu = mount(c);
        const std::vector<uint8_t> newBus = pseudoRandomBytes(c.window, 99);
        writeFile(dir.file("new.srm"), fileOf(c, newBus));
        std::vector<std::string> options = {"--mapper", c.board};
        if (c.sayLayout)
            options.insert(options.end(), {"--save-layout", c.layout});
        const ProcessResult r = write(*emu, dir.file("new.srm"), options);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const uint32_t laneBytes = c.saveRamType == 0xF8 ? c.window / 2 : c.window;
        EXPECT_NE(r.out.find("Save RAM written and verified (" + std::to_string(laneBytes) +
                             " bytes).\n>Success!\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(layoutLine(c)), std::string::npos) << r.out;
        ASSERT_FALSE(backup().empty());
        EXPECT_NE(r.out.find("The save that was on the cartridge is kept in " + backup() + ".\n"),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(readFile(backup()) == oldSave) << "the backup is the save that was there";
        emu->unmount();
        const std::vector<uint8_t> after = readFile(dir.file("after.srm"));
        ASSERT_EQ(after.size(), c.window);
        for (size_t i = 0; i < after.size(); ++i)
            ASSERT_EQ(after[i], onLane(c, i) ? newBus[i] : oldSave[i]) << "at " << i;
    }
    // Switched off again: the last write to the switch clears it.
    const std::string text = log();
    EXPECT_NE(text.rfind("save RAM unmapped"), std::string::npos);
    EXPECT_GT(text.rfind("save RAM unmapped"), text.rfind("save RAM mapped"));
}

INSTANTIATE_TEST_SUITE_P(
    Boards, SaveWriteBack,
    ::testing::Values(SaveCart{"OddLaneBus", "normal", 0x100000, 0xF8, 0x10000, "bus"},
                      SaveCart{"OddLanePacked", "normal", 0x100000, 0xF8, 0x10000, "packed"},
                      SaveCart{"OddLaneDoubled", "normal", 0x100000, 0xF8, 0x10000, "doubled"},
                      SaveCart{"BothLanes", "normal", 0x100000, 0xE0, 0x8000, "bus"},
                      SaveCart{"BothLanesDoubled", "normal", 0x100000, 0xE0, 0x8000, "doubled",
                               true},
                      SaveCart{"Ssf2Above2MB", "ssf2", 0x500000, 0xF8, 0x4000, "packed"}),
    [](const ::testing::TestParamInfo<SaveCart>& i) { return std::string(i.param.name); });

// dump-save in each layout makes the file of what the save RAM holds, and
// write-save takes that file back (told by its bytes, or by --save-layout
// where they cannot tell): the save RAM then holds the same bytes again.
class SaveLayoutRoundTrip : public SaveWrite, public ::testing::WithParamInterface<SaveCart> {};

TEST_P(SaveLayoutRoundTrip, DumpedAndWrittenBack) {
    const SaveCart& c = GetParam();
    auto emu = mount(c);
    const ProcessResult dumped =
        run({program("roduvo-cli"), "--drive", emu->dir(), "dump-save", "-o", dir.file("d.srm"),
             "--save-layout", c.layout},
            {{"RODUVO_JOB_RUNNER", ""}, {"XDG_DATA_HOME", home.path()}}, 120);
    ASSERT_EQ(dumped.status, 0) << dumped.out << dumped.err;
    const std::vector<uint8_t> file = readFile(dir.file("d.srm"));
    EXPECT_EQ(file, fileOf(c, oldSave)) << c.layout;

    // Changed where the chip keeps its bytes, then written back: the change
    // is on the cartridge.
    std::vector<uint8_t> changed = oldSave;
    for (size_t i = 0; i < changed.size(); ++i)
        if (onLane(c, i))
            changed[i] = uint8_t(changed[i] + 1);
    writeFile(dir.file("w.srm"), fileOf(c, changed));
    std::vector<std::string> options;
    if (c.sayLayout)
        options = {"--save-layout", c.layout};
    const ProcessResult r = write(*emu, dir.file("w.srm"), options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(layoutLine(c)), std::string::npos) << r.out;
    emu->unmount();
    const std::vector<uint8_t> after = readFile(dir.file("after.srm"));
    ASSERT_EQ(after.size(), c.window);
    for (size_t i = 0; i < after.size(); ++i)
        ASSERT_EQ(after[i], onLane(c, i) ? changed[i] : oldSave[i]) << "at " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SaveLayoutRoundTrip,
    ::testing::Values(SaveCart{"OddBus", "normal", 0x100000, 0xF8, 0x4000, "bus"},
                      SaveCart{"OddPacked", "normal", 0x100000, 0xF8, 0x4000, "packed"},
                      SaveCart{"OddDoubled", "normal", 0x100000, 0xF8, 0x4000, "doubled"},
                      SaveCart{"WordBus", "normal", 0x100000, 0xE0, 0x4000, "bus"},
                      SaveCart{"WordDoubled", "normal", 0x100000, 0xE0, 0x4000, "doubled", true}),
    [](const ::testing::TestParamInfo<SaveCart>& i) { return std::string(i.param.name); });

const SaveCart kOddCart{"Odd", "normal", 0x100000, 0xF8, 0x10000, "packed"};

// A write that does not stick past a point: the read back says where, what
// was written and read, how many, and where the old save is.
TEST_F(SaveWrite, VerifyCatchesAStuckWrite) {
    auto emu = mount(kOddCart, {"--save-stuck-from", "0x123"});
    const std::vector<uint8_t> file(0x8000, 0x5A);
    writeFile(dir.file("new.srm"), file);
    const ProcessResult r = write(*emu, dir.file("new.srm"));
    EXPECT_EQ(r.status, 1) << r.out;
    // Offset 0x123 is odd: the first that does not keep the byte.
    const std::string line = "The save RAM does not read back as written: first difference at "
                             "0x200123 (wrote 5A, read " +
                             [&] {
                                 char hex[3];
                                 snprintf(hex, sizeof hex, "%02X", oldSave[0x123]);
                                 return std::string(hex);
                             }() +
                             "); ";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("The save that was on the cartridge is kept in " + backup() +
                         ".\n>Operation failure.\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(readFile(backup()) == oldSave);
}

// Refused before anything touches the save RAM: no save RAM write comes to
// the dumper, and no save is kept (none was read).
struct Refusal {
    const char* name;
    std::vector<std::string> options;
    size_t fileSize;
    bool declared; // the header declares save RAM
    const char* line;
};

class SaveWriteRefusals : public SaveWrite, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SaveWriteRefusals, TouchNothing) {
    const Refusal& c = GetParam();
    SaveCart cart = kOddCart;
    if (!c.declared)
        cart.saveRamType = 0;
    auto emu = mount(cart);
    writeFile(dir.file("new.srm"), std::vector<uint8_t>(c.fileSize, 0x11));
    const ProcessResult r = write(*emu, dir.file("new.srm"), c.options);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_EQ(log().find("save RAM mapped"), std::string::npos) << log();
    EXPECT_TRUE(backup().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaveWriteRefusals,
    ::testing::Values(
        Refusal{"NoSaveWriteInTheScript",
                {"--mapper", "homebrew"},
                0x8000,
                true,
                "Not enabled in this client\nThe board script homebrew.nut has no save_write: it "
                "cannot write save RAM.\n"},
        Refusal{
            "NoSaveRamDeclared",
            {},
            0x8000,
            false,
            "The cartridge declares no save RAM (use --ram-size to write anyway, or --ram-type eep "
            "--eeprom FAMILY:CHIP for a serial EEPROM)."},
        Refusal{"AFileOfNeitherSize",
                {},
                0x5000,
                true,
                "has 20480 bytes: this cartridge's save is 65536 bytes in the bus layout or "
                "32768 packed."}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

// Cancel in the middle of the write: it stops between writes, and says that
// the save RAM may be partly written and where the old save is.
TEST_F(SaveWrite, CancelMidWriteSaysWhatIsLeft) {
    auto emu = mount(kOddCart, {"--throttle", "100"});
    writeFile(dir.file("new.srm"), std::vector<uint8_t>(0x8000, 0x33));
    Process cli({program("roduvo-cli"), "--drive", emu->dir(), "write-save", dir.file("new.srm")},
                {{"RODUVO_JOB_RUNNER", ""}, {"XDG_DATA_HOME", home.path()}});
    ASSERT_TRUE(cli.waitForOutput("Start write save...\n", 60));
    usleep(300000);
    cli.signal(SIGINT);
    const ProcessResult r = cli.finish(60);
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    EXPECT_NE(r.out.find("Canceled.\nThe save RAM may now be partly written; the save that was "
                         "on the cartridge is kept in " +
                         backup() + ".\n>Operation failure.\n"),
              std::string::npos)
        << r.out;
    // The script switched the save RAM off on its way out.
    const std::string text = log();
    EXPECT_GT(text.rfind("save RAM unmapped"), text.rfind("save RAM mapped"));
    EXPECT_TRUE(readFile(backup()) == oldSave);
}

// The dumper goes away while the save is read back: the save RAM was
// written in full, so the job says that, that it is not verified, and where
// the old save is, not that nothing was touched.
TEST_F(SaveWrite, ADumperGoneDuringTheReadBackSaysTheSaveIsWrittenButNotVerified) {
    const uint32_t window = kOddCart.window;
    // Info's 8 KB, the save kept before the write (read twice: it is not all
    // one value), then half the read-back.
    auto emu =
        mount(kOddCart, {"--vanish-after", std::to_string(0x2000 + 2 * window + window / 2)});
    const std::vector<uint8_t> packed = pseudoRandomBytes(window / 2, 5);
    writeFile(dir.file("new.srm"), packed);
    const ProcessResult r = write(*emu, dir.file("new.srm"));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Write save finish.\nStart dump save...\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Plug it back in and read the save to check what it holds.\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("The save RAM was written (32768 bytes) but not read back: it is not "
                         "verified. The save that was on the cartridge is kept in " +
                         backup() + ".\n>Operation failure.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("the destination is untouched"), std::string::npos) << r.out;
    emu.reset();
    const std::vector<uint8_t> after = readFile(dir.file("after.srm"));
    ASSERT_EQ(after.size(), window);
    for (uint32_t i = 1; i < window; i += 2)
        ASSERT_EQ(after[i], packed[i / 2]) << "the whole save was written, at " << i;
}

// A save file that is a FIFO would block the read for ever: refused, and
// nothing is sent.
TEST_F(SaveWrite, AFifoIsNoSaveFile) {
    auto emu = mount(kOddCart);
    ASSERT_EQ(mkfifo(dir.file("new.srm").c_str(), 0600), 0);
    const ProcessResult r = write(*emu, dir.file("new.srm"));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Can not read the save file " + dir.file("new.srm") +
                         ": it is not a file.\n>Operation failure.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(log().find("DEVICE_INIT"), std::string::npos) << log();
}
