// The emulated dumper at the level of its files: blocks are built and sealed
// here, with a CRC of the test's own, and the answers are read with plain
// uncached reads, so the program's device code is not what is tested.
#include "emulator/dumper_model.h"
#include "firmware/firmware_images.h"
#include "test_support.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace testsupport;

namespace {

// CRC-16 with polynomial 0x1021, high bit first, starting from 0 and with no final inversion. The
// single byte 0x01 becomes 0x0100, reaches 0x8000 after seven shifts, and the eighth drops the top
// bit and leaves 0x1021.
uint16_t bitwiseCrc16(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        // The byte enters at the high end, because the loop below takes bits out from the top.
        crc ^= uint16_t(p[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// One 512-byte command: the tag in b[0], the code in b[1..2] and the address in b[3..6], both low
// byte first, parameters after that and the CRC in the last two bytes. Whatever is not set stays
// zero.
struct Block {
    uint8_t b[512] = {};
    // Code 0x0113 is stored as 13 01, and address 0xA130F1 as F1 30 A1 00. The block is not valid
    // until seal() has run.
    Block(uint16_t code, uint32_t address = 0) {
        b[1] = uint8_t(code);
        b[2] = uint8_t(code >> 8);
        for (int i = 0; i < 4; ++i)
            b[3 + i] = uint8_t(address >> (8 * i));
    }
    // Must come last: the CRC covers bytes 0 to 509, the tag included, so a later change to any of
    // them makes the block bad. The CRC is stored high byte first, the reverse of the code and the
    // address.
    Block& seal() {
        b[0] = 0x5A;
        const uint16_t c = bitwiseCrc16(b, 510);
        b[510] = uint8_t(c >> 8);
        b[511] = uint8_t(c);
        return *this;
    }
};

// The address names a cartridge register and the 16-bit value goes low byte first into b[9..10]:
// page 9 becomes 09 00.
Block busWrite(uint32_t address, uint16_t value) {
    Block k(0x0613, address);
    k.b[7] = 1;
    k.b[9] = uint8_t(value);
    k.b[10] = uint8_t(value >> 8);
    return k.seal();
}
Block plain(uint16_t code, uint32_t address = 0) {
    return Block(code, address).seal();
}
// The choice goes into b[4], which the constructor also uses as the second address byte. That
// works because the address is left at 0 here. The tests send 0xFFF0 after it to make the restart
// happen.
Block selectBoot(bool boot) {
    Block k(0x07F0);
    k.b[4] = boot ? 1 : 0;
    return k.seal();
}

// Writes a command file in one piece, as the program does.
bool send(const std::string& dir, const std::vector<Block>& blocks) {
    // All blocks are joined first, so one write() carries the whole file and the order of the
    // vector is the order in which they run.
    std::vector<uint8_t> bytes;
    for (const Block& k : blocks)
        bytes.insert(bytes.end(), k.b, k.b + 512);
    // O_CREAT is needed because CMD.CMD does not exist before the first command, and O_TRUNC keeps
    // the blocks of a longer earlier file from staying behind the new ones. A failed open gives
    // false, which is how the tests see that the drive has gone.
    const int fd = open((dir + "/CMD.CMD").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    // close() stands first so that it runs even after a failed write. Its own result counts too,
    // as a FUSE filesystem can report an error at that point.
    return close(fd) == 0 && ok;
}

// One uncached read; returns the bytes, or empty with errno_ set.
struct Read {
    std::vector<uint8_t> data;
    // Stays 0 at the end of the file, so empty data with error 0 means nothing was there to read,
    // and a nonzero value means the read was refused.
    int error = 0;
};
Read directRead(const std::string& path, uint64_t offset, size_t length) {
    Read r;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECT);
    if (fd < 0) {
        r.error = errno;
        return r;
    }
    void* buf = nullptr;
    // A length of 0 still gets a real buffer. Only the buffer is aligned here; offset and length
    // are passed on as given, so that SectorAlign can ask for odd ones.
    if (posix_memalign(&buf, 4096, length ? length : 1) != 0)
        abort();
    const ssize_t n = pread(fd, buf, length, off_t(offset));
    // errno is saved before free() and close(), either of which may change it.
    if (n < 0)
        r.error = errno;
    else
        r.data.assign(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + n);
    free(buf);
    close(fd);
    return r;
}

std::string identityOf(const EmulatorMount& emu) {
    const Read r = directRead(emu.file("Y-DRIVER.DMP"), 0x8000, 1024);
    if (r.data.size() < 16)
        return "<none>";
    return std::string(reinterpret_cast<const char*>(r.data.data()),
                       strnlen(reinterpret_cast<const char*>(r.data.data()), 16));
}

// Asks for the check of the 1 KB page at address and takes the answer from the first two bytes of
// Y-DRIVER.DMP, low byte first: 34 12 is 0x1234. The command must be sent before the read, and
// each call sends its own. A failed read is reported and returns 0.
uint16_t pageCheckAnswer(const EmulatorMount& emu, uint32_t address) {
    EXPECT_TRUE(send(emu.dir(), {plain(0xE2F0, address)}));
    const Read r = directRead(emu.file("Y-DRIVER.DMP"), 0, 2048);
    EXPECT_EQ(r.data.size(), 2048u);
    return r.data.size() >= 2 ? uint16_t(r.data[0] | r.data[1] << 8) : 0;
}

// Polls every 20 ms and returns false once the time is up, so callers wrap it in ASSERT_TRUE. The
// steady clock keeps the limit right when the system time is changed.
bool waitFor(const std::function<bool()>& condition, int seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A test calls make() first; until then the ROM is empty and both paths are blank. The members
// outlive a mount declared in the test body, so the files stay in place until the emulator is
// gone.
class Cartridge : public ::testing::Test {
  protected:
    TempDir files;
    std::vector<uint8_t> rom;
    std::vector<uint8_t> save;
    std::string romPath, savePath;

    void make(uint32_t size, uint32_t seed = 7) {
        RomSpec spec;
        spec.size = size;
        spec.seed = seed;
        rom = makeRom(spec);
        // 32 KB from the next seed, so that save RAM and ROM bytes can be told apart when both can
        // appear at the same address.
        save = pseudoRandomBytes(0x8000, seed + 1);
        romPath = files.file("cart.md");
        savePath = files.file("cart.srm");
        writeFile(romPath, rom);
        writeFile(savePath, save);
    }
    // What the bus should show without mirroring: ROM bytes, then 0xFF past the end. For a ROM of
    // 0x280000 bytes, romAt(0x27F000, 0x2000) is 0x1000 bytes of ROM followed by 0x1000 of 0xFF.
    std::vector<uint8_t> romAt(uint64_t address, size_t n) const {
        std::vector<uint8_t> out(n, 0xFF);
        for (size_t i = 0; i < n; ++i)
            if (address + i < rom.size())
                out[i] = rom[address + i];
        return out;
    }
};

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(Emulator, IdentityLabelAndFiles) {
    struct Case {
        std::vector<std::string> options;
        const char* identity;
        bool dumpRom;
    };
    // The version is padded to three digits, so 7 gives FW007. The default bootloader, b and other
    // share the name BOOT_GEN301; only v2 reports its own. No bootloader row has a DUMP.ROM.
    const Case cases[] = {
        {{}, "GEN_PCB02_FW310", true},
        {{"--firmware", "309"}, "GEN_PCB02_FW309", true},
        {{"--firmware", "7"}, "GEN_PCB02_FW007", true},
        {{"--mode", "boot"}, "BOOT_GEN301", false},
        {{"--mode", "boot", "--bootloader", "b"}, "BOOT_GEN301", false},
        {{"--mode", "boot", "--bootloader", "other"}, "BOOT_GEN301", false},
        {{"--mode", "boot", "--bootloader", "v2"}, "BOOT_GEN_V2_400", false},
    };
    for (const Case& c : cases) {
        EmulatorMount emu(c.options);
        EXPECT_EQ(identityOf(emu), c.identity);
        EXPECT_EQ(fileExists(emu.file("DUMP.ROM")), c.dumpRom) << c.identity;
        // The command file appears only once something has been written to it.
        EXPECT_FALSE(fileExists(emu.file("CMD.CMD")));
        // A Y-DRIVER.DMP read right at the identity gives 16 bytes and zeros.
        const Read r = directRead(emu.file("Y-DRIVER.DMP"), 0x8000, 2048);
        ASSERT_EQ(r.data.size(), 2048u);
        // Byte 16 is the first one behind the name field, so it must be zero whatever the length
        // of the name.
        EXPECT_EQ(r.data[16], 0);
    }
    EmulatorMount labelled({"--label", "MY DUMPER"});
    std::ifstream in("/proc/self/mountinfo");
    std::string line, found;
    while (std::getline(in, line))
        if (line.find(labelled.dir()) != std::string::npos)
            found = line;
    EXPECT_NE(found.find("fuse.roduvo-emu roduvo:MY\\040DUMPER "), std::string::npos) << found;
}

TEST_F(Cartridge, RomBytesAtSeveralOffsets) {
    make(0x280000);
    EmulatorMount emu({"--rom", romPath});
    // The offsets take in both sides of the ROM's end: 0x27FC00 is its last KB and 0x280000 the
    // first address past it. 0x3FFC00 is the last KB of the 4 MB bus.
    for (uint64_t address :
         {0x0ull, 0x100ull, 0x8000ull, 0x1FFC00ull, 0x27FC00ull, 0x280000ull, 0x3FFC00ull}) {
        const Read r = directRead(emu.file("DUMP.ROM"), address, 1024);
        ASSERT_EQ(r.error, 0);
        EXPECT_EQ(r.data, romAt(address, 1024)) << std::hex << address;
    }
    // A long read across the end of the cartridge, and past the bus.
    const Read across = directRead(emu.file("DUMP.ROM"), 0x27F000, 0x2000);
    EXPECT_EQ(across.data, romAt(0x27F000, 0x2000));
    EXPECT_TRUE(directRead(emu.file("DUMP.ROM"), 0x400000, 1024).data.empty());
}

// Without full address decoding a small ROM repeats over the bus; the
// default answers 0xFF past its end.
TEST_F(Cartridge, MirrorRepeatsASmallRom) {
    make(0x20000);
    EmulatorMount mirrored({"--rom", romPath, "--mirror"});
    // 0x3FC00 and 0x3FFC00 both fall on 0x1FC00, the last KB of the 128 KB ROM, while 0x20000 and
    // 0x1E0000 fall on its start.
    for (uint64_t address : {0x0ull, 0x20000ull, 0x3FC00ull, 0x1E0000ull, 0x3FFC00ull}) {
        const Read r = directRead(mirrored.file("DUMP.ROM"), address, 1024);
        EXPECT_EQ(r.data, romAt(address % 0x20000, 1024)) << std::hex << address;
    }
    // A single read across the end must wrap inside the buffer: the last 0x1000 bytes of the ROM
    // and then its first 0x1000.
    const Read across = directRead(mirrored.file("DUMP.ROM"), 0x1F000, 0x2000);
    EXPECT_EQ(across.data, romAt(0x1F000, 0x1000) + romAt(0, 0x1000));
    // In this scope the name plain is the mount and hides the function that builds blocks. The
    // expected bytes at 0x20000 are all 0xFF, because romAt is past the ROM there.
    EmulatorMount plain({"--rom", romPath});
    EXPECT_EQ(directRead(plain.file("DUMP.ROM"), 0x20000, 1024).data, romAt(0x20000, 1024));
}

// A command file is a few blocks: a huge truncate or write is refused like
// an oversized write, and the emulator lives on.
TEST(Emulator, OversizedCommandFilesAreRefused) {
    EmulatorMount emu;
    // Creates CMD.CMD, so that the truncate calls below have a file to work on.
    ASSERT_TRUE(send(emu.dir(), {plain(0x0113)}));
    const std::string cmd = emu.file("CMD.CMD");
    // 2 TiB and 17 MiB: one far beyond any memory, one only moderately large.
    for (off_t size : {off_t(2) << 40, off_t(17) << 20}) {
        errno = 0;
        EXPECT_EQ(truncate(cmd.c_str(), size), -1) << size;
        EXPECT_EQ(errno, EFBIG) << size;
    }
    EXPECT_EQ(truncate(cmd.c_str(), 1024), 0);
    const int fd = open(cmd.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const char byte = 0;
    // One byte is a tiny write, but at 17 MiB it would stretch the file that far, so the limit has
    // to apply to where a write ends and not to its length.
    EXPECT_EQ(pwrite(fd, &byte, 1, off_t(17) << 20), -1);
    EXPECT_EQ(errno, EFBIG);
    close(fd);
    EXPECT_TRUE(emu.mounted());
    EXPECT_EQ(identityOf(emu), "GEN_PCB02_FW310");
}

TEST(Emulator, NoCartridgeReadsAllOnes) {
    EmulatorMount emu;
    const Read r = directRead(emu.file("DUMP.ROM"), 0, 8192);
    ASSERT_EQ(r.data.size(), 8192u);
    EXPECT_EQ(r.data, std::vector<uint8_t>(8192, 0xFF));
}

TEST_F(Cartridge, Ssf2PagesThroughEachRegister) {
    // 0x500000 bytes are ten pages of 0x80000, while the bus has room for eight windows, so pages
    // 8 and 9 are out of reach without the registers.
    make(0x500000);
    EmulatorMount emu({"--rom", romPath, "--board", "ssf2"});
    // After init every window k shows page k; pages 8 and 9 only by switching.
    ASSERT_TRUE(send(emu.dir(), {plain(0x0113)}));
    for (uint32_t k = 0; k < 8; ++k)
        EXPECT_EQ(directRead(emu.file("DUMP.ROM"), k * 0x80000, 4096).data,
                  romAt(k * 0x80000, 4096))
            << k;
    for (uint32_t k = 1; k < 8; ++k) {
        // Odd windows get page 9 and even ones page 8, so neighbours differ and a write that
        // reached the wrong window would show. The register of window k is 0xA130F1 + 2k: 0xA130F3
        // for window 1, 0xA130FF for window 7.
        const uint16_t page = uint16_t(k == 1 ? 9 : 8 + (k % 2));
        ASSERT_TRUE(send(emu.dir(), {busWrite(0xA130F1 + 2 * k, page)}));
        EXPECT_EQ(directRead(emu.file("DUMP.ROM"), k * 0x80000 + 0x400, 4096).data,
                  romAt(page * 0x80000ull + 0x400, 4096))
            << "window " << k;
    }
    // Page 0 stays fixed; init restores the identity mapping.
    EXPECT_EQ(directRead(emu.file("DUMP.ROM"), 0, 4096).data, romAt(0, 4096));
    ASSERT_TRUE(send(emu.dir(), {plain(0x0113)}));
    // 0x380000 is the start of window 7, which the loop left on page 9; after init it shows page 7
    // again.
    EXPECT_EQ(directRead(emu.file("DUMP.ROM"), 0x380000, 4096).data, romAt(0x380000, 4096));
}

TEST_F(Cartridge, SaveRamEnableAndDisable) {
    for (const char* board : {"normal", "ssf2", "homebrew"}) {
        // The 4 MB ROM also has bytes at 0x200000, so the test can see the save RAM cover them and
        // uncover them again.
        make(0x400000);
        EmulatorMount emu({"--rom", romPath, "--save", savePath, "--board", board});
        ASSERT_TRUE(send(emu.dir(), {plain(0x0113)}));
        EXPECT_EQ(directRead(emu.file("DUMP.ROM"), 0x200000, 1024).data, romAt(0x200000, 1024));
        // Writing 1 to 0xA130F1 puts the save RAM at 0x200000 in place of the ROM, and writing 0
        // takes it away, on all three boards.
        ASSERT_TRUE(send(emu.dir(), {busWrite(0xA130F1, 1)}));
        const Read mapped = directRead(emu.file("DUMP.ROM"), 0x200000, 0x10000);
        // Has to stop the test on a short read, since the next lines compare 0x8000 bytes and
        // index byte 0x8000 without another check.
        ASSERT_EQ(mapped.data.size(), 0x10000u);
        EXPECT_TRUE(std::equal(save.begin(), save.end(), mapped.data.begin())) << board;
        EXPECT_EQ(mapped.data[0x8000], 0xFF) << "past the save RAM";
        // The KB just below 0x200000 must still be ROM, so the mapping starts exactly at that
        // address.
        EXPECT_EQ(directRead(emu.file("DUMP.ROM"), 0x1FFC00, 1024).data, romAt(0x1FFC00, 1024));
        ASSERT_TRUE(send(emu.dir(), {busWrite(0xA130F1, 0)}));
        EXPECT_EQ(directRead(emu.file("DUMP.ROM"), 0x200000, 1024).data, romAt(0x200000, 1024));
    }
}

TEST_F(Cartridge, BadBlocksAreIgnoredAndLogged) {
    make(0x400000);
    const std::string log = files.file("emu.log");
    EmulatorMount emu({"--rom", romPath, "--save", savePath, "--log", log});
    // Each bad block would map the save RAM if it were obeyed, so ROM bytes at 0x200000 prove that
    // it was ignored. This one has a single bit of its CRC flipped.
    Block wrongCheck = busWrite(0xA130F1, 1);
    wrongCheck.b[511] ^= 1;
    // The tag is changed after sealing, so the stored CRC no longer fits the block either.
    Block wrongTag = busWrite(0xA130F1, 1);
    wrongTag.b[0] = 0x00;
    for (const Block& bad : {wrongCheck, wrongTag}) {
        ASSERT_TRUE(send(emu.dir(), {bad}));
        EXPECT_EQ(directRead(emu.file("DUMP.ROM"), 0x200000, 1024).data, romAt(0x200000, 1024));
    }
    // The good block after a bad one in the same file still runs.
    ASSERT_TRUE(send(emu.dir(), {wrongCheck, busWrite(0xA130F1, 1)}));
    EXPECT_EQ(directRead(emu.file("DUMP.ROM"), 0x200000, 16).data,
              std::vector<uint8_t>(save.begin(), save.begin() + 16));
    const std::string text(reinterpret_cast<const char*>(readFile(log).data()),
                           readFile(log).size());
    size_t bad = 0;
    for (size_t at = text.find("bad block"); at != std::string::npos;
         at = text.find("bad block", at + 1))
        ++bad;
    // Two from the loop and one from the file that held a bad and a good block.
    EXPECT_EQ(bad, 3u) << text;
}

TEST_F(Cartridge, MultiBlockFileRunsInOrder) {
    make(0x500000);
    const std::string log = files.file("emu.log");
    EmulatorMount emu({"--rom", romPath, "--board", "ssf2", "--log", log});
    ASSERT_TRUE(
        send(emu.dir(), {busWrite(0xA130F3, 8), busWrite(0xA130F3, 9), busWrite(0xA130F5, 8)}));
    // The register of window 1 was written twice in one file, first 8 and then 9, so page 9 shows
    // only if the later block ran last.
    EXPECT_EQ(directRead(emu.file("DUMP.ROM"), 0x80000, 1024).data, romAt(9 * 0x80000, 1024));
    EXPECT_EQ(directRead(emu.file("DUMP.ROM"), 0x100000, 1024).data, romAt(8 * 0x80000, 1024));
    const std::vector<uint8_t> raw = readFile(log);
    const std::string text(raw.begin(), raw.end());
    const size_t first = text.find("0xA130F3 = 0x0008");
    const size_t second = text.find("0xA130F3 = 0x0009");
    const size_t third = text.find("0xA130F5 = 0x0008");
    // Checking the third position is enough. npos is the largest value, so a missing first or
    // second entry fails the comparisons that follow.
    ASSERT_NE(third, std::string::npos) << text;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    // The last command file can be read back as it was written.
    EXPECT_EQ(readFile(emu.file("CMD.CMD")).size(), 1536u);
}

TEST(Emulator, PageChecksInBothPrograms) {
    const std::vector<uint8_t> boot = fw::bootloaderImage(fw::Bootloader::B);
    const std::vector<uint8_t> app = fw::applicationImage(309);
    for (const char* mode : {"app", "boot"}) {
        EmulatorMount emu({"--mode", mode, "--bootloader", "b", "--firmware", "309"});
        // The bootloader fills 16 pages of 1 KB from 0x8000000, and the application 30 pages from
        // 0x8004000. Both programs must answer for both areas, whichever of them is running.
        for (uint32_t page : {0u, 1u, 2u, 3u, 15u})
            EXPECT_EQ(pageCheckAnswer(emu, 0x8000000 + page * 1024),
                      bitwiseCrc16(boot.data() + page * 1024, 1024))
                << mode << " boot page " << page;
        for (uint32_t page : {0u, 17u, 29u})
            EXPECT_EQ(pageCheckAnswer(emu, 0x8004000 + page * 1024),
                      bitwiseCrc16(app.data() + page * 1024, 1024))
                << mode << " app page " << page;
    }
}

TEST(Emulator, EraseWriteCheckInTheBootloader) {
    EmulatorMount emu({"--mode", "boot"});
    // The application's last page: 0x8004000 + 29 * 1024.
    const uint32_t page = 0x800B400;
    const std::vector<uint8_t> erased(1024, 0xFF);
    std::vector<uint8_t> data = pseudoRandomBytes(1024, 3);
    const uint16_t before = pageCheckAnswer(emu, page);

    // Without CMD_UPDATE_INIT the flash stays locked.
    ASSERT_TRUE(send(emu.dir(), {plain(0xE0F0, page)}));
    EXPECT_EQ(pageCheckAnswer(emu, page), before);

    ASSERT_TRUE(send(emu.dir(), {plain(0x0AF0)}));
    // The same erase command as before; only the 0x0AF0 sent ahead of it makes the difference. The
    // page then checks like 1024 bytes of 0xFF.
    ASSERT_TRUE(send(emu.dir(), {plain(0xE0F0, page)}));
    EXPECT_EQ(pageCheckAnswer(emu, page), bitwiseCrc16(erased.data(), 1024));

    std::vector<Block> blocks;
    // A block carries 256 data bytes from b[12] on, so a page takes four, at offsets 0, 256, 512
    // and 768. b[7] and b[8] hold that length low byte first: 00 01 is 256.
    for (uint32_t i = 0; i < 4; ++i) {
        Block k(0xE4F0, page + i * 256);
        k.b[7] = 0x00;
        k.b[8] = 0x01;
        memcpy(k.b + 12, data.data() + i * 256, 256);
        blocks.push_back(k.seal());
    }
    ASSERT_TRUE(send(emu.dir(), blocks));
    EXPECT_EQ(pageCheckAnswer(emu, page), bitwiseCrc16(data.data(), 1024));
    // The bootloader does not erase itself.
    const uint16_t bootPage = pageCheckAnswer(emu, 0x8000000);
    ASSERT_TRUE(send(emu.dir(), {plain(0xE0F0, 0x8000000)}));
    // The flash is still unlocked here, so an unchanged check means the address itself was
    // refused.
    EXPECT_EQ(pageCheckAnswer(emu, 0x8000000), bootPage);
}

TEST(Emulator, ApplicationIgnoresFlashCommands) {
    EmulatorMount emu;
    const uint16_t before = pageCheckAnswer(emu, 0x8004000);
    // The pair that unlocks and erases in the bootloader must have no effect here, while the page
    // check still answers.
    ASSERT_TRUE(send(emu.dir(), {plain(0x0AF0), plain(0xE0F0, 0x8004000)}));
    EXPECT_EQ(pageCheckAnswer(emu, 0x8004000), before);
}

TEST(Emulator, RestartIntoTheBootloaderFlashAndBack) {
    // The 400 ms leave time to see the drive missing before it comes back.
    EmulatorMount emu({"--firmware", "309", "--restart-ms", "400"});
    // Choosing the bootloader and restarting go in one file, because the drive is gone once the
    // restart has run.
    ASSERT_TRUE(send(emu.dir(), {selectBoot(true), plain(0xFFF0)}));
    // The drive goes away at once ...
    EXPECT_FALSE(fileExists(emu.file("Y-DRIVER.DMP")));
    EXPECT_FALSE(send(emu.dir(), {plain(0x0AF0)}));
    // ... and comes back under the same mount point, in the bootloader.
    ASSERT_TRUE(waitFor([&] { return fileExists(emu.file("Y-DRIVER.DMP")); }));
    EXPECT_EQ(identityOf(emu), "BOOT_GEN301");
    EXPECT_FALSE(fileExists(emu.file("DUMP.ROM")));

    // Flash version 310 page by page and start it.
    const std::vector<uint8_t> image = fw::applicationImage(310);
    ASSERT_TRUE(send(emu.dir(), {plain(0x0AF0)}));
    // 30 pages of 1 KB, each erased first and then written with four blocks. b[7] needs no line of
    // its own here, since it is already 0.
    for (uint32_t p = 0; p < 30; ++p) {
        const uint32_t address = 0x8004000 + p * 1024;
        ASSERT_TRUE(send(emu.dir(), {plain(0xE0F0, address)}));
        std::vector<Block> blocks;
        for (uint32_t i = 0; i < 4; ++i) {
            Block k(0xE4F0, address + i * 256);
            k.b[8] = 0x01;
            memcpy(k.b + 12, image.data() + p * 1024 + i * 256, 256);
            blocks.push_back(k.seal());
        }
        ASSERT_TRUE(send(emu.dir(), blocks));
    }
    ASSERT_TRUE(send(emu.dir(), {selectBoot(false), plain(0xFFF0)}));
    EXPECT_FALSE(fileExists(emu.file("Y-DRIVER.DMP")));
    // Waits for DUMP.ROM and not Y-DRIVER.DMP, because only the application shows it.
    ASSERT_TRUE(waitFor([&] { return fileExists(emu.file("DUMP.ROM")); }));
    // The emulator was started with 309, so 310 must come from the flash contents written above.
    EXPECT_EQ(identityOf(emu), "GEN_PCB02_FW310");
}

TEST(Emulator, BrokenApplicationKeepsTheBootloaderRunning) {
    EmulatorMount emu({"--mode", "boot", "--restart-ms", "200"});
    // Erasing the application's first page leaves it without a valid start, so the restart asked
    // for next has to end in the bootloader again.
    ASSERT_TRUE(send(emu.dir(), {plain(0x0AF0), plain(0xE0F0, 0x8004000)}));
    ASSERT_TRUE(send(emu.dir(), {selectBoot(false), plain(0xFFF0)}));
    ASSERT_TRUE(waitFor([&] { return fileExists(emu.file("Y-DRIVER.DMP")); }));
    EXPECT_EQ(identityOf(emu), "BOOT_GEN301");
}

TEST(EmulatorFaults, FailPage) {
    struct Case {
        std::vector<std::string> options;
        // Whether a second erase and write of page 17 succeeds: not when the page keeps failing,
        // but yes when --fail-count limits the fault to one time.
        bool secondWriteSticks;
    };
    for (const Case& c : {Case{{"--fail-page", "17"}, false},
                          Case{{"--fail-page", "17", "--fail-count", "1"}, true}}) {
        std::vector<std::string> options = {"--mode", "boot"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        EmulatorMount emu(options);
        const std::vector<uint8_t> data = pseudoRandomBytes(1024, 5);
        // ASSERT_TRUE leaves only the function it stands in, so a failure here ends the lambda and
        // the test body goes on to its own checks.
        auto writePage = [&](uint32_t address) {
            std::vector<Block> blocks;
            for (uint32_t i = 0; i < 4; ++i) {
                Block k(0xE4F0, address + i * 256);
                k.b[8] = 0x01;
                memcpy(k.b + 12, data.data() + i * 256, 256);
                blocks.push_back(k.seal());
            }
            ASSERT_TRUE(send(emu.dir(), {plain(0xE0F0, address)}));
            ASSERT_TRUE(send(emu.dir(), blocks));
        };
        const uint16_t wanted = bitwiseCrc16(data.data(), 1024);
        ASSERT_TRUE(send(emu.dir(), {plain(0x0AF0)}));
        // Page 16 is the control: a neighbour of the failing page must take the same data at the
        // first try.
        writePage(0x8004000 + 16 * 1024);
        EXPECT_EQ(pageCheckAnswer(emu, 0x8004000 + 16 * 1024), wanted);
        writePage(0x8004000 + 17 * 1024);
        EXPECT_NE(pageCheckAnswer(emu, 0x8004000 + 17 * 1024), wanted);
        writePage(0x8004000 + 17 * 1024);
        // Compares the outcome with the flag, so one line covers both cases: the check must match
        // with a count of 1 and must still differ without one.
        EXPECT_EQ(pageCheckAnswer(emu, 0x8004000 + 17 * 1024) == wanted, c.secondWriteSticks);
    }
}

TEST_F(Cartridge, VanishAfter) {
    make(0x100000);
    EmulatorMount emu({"--rom", romPath, "--vanish-after", "0x3000"});
    EXPECT_EQ(directRead(emu.file("DUMP.ROM"), 0, 0x2000).data, romAt(0, 0x2000));
    // 0x2000 of the 0x3000 bytes are used up, so this read gets the remaining 0x1000 and then the
    // drive disappears with both its files.
    const Read last = directRead(emu.file("DUMP.ROM"), 0x2000, 0x2000);
    EXPECT_EQ(last.data, romAt(0x2000, 0x1000)) << "the read that crosses the limit is short";
    EXPECT_FALSE(fileExists(emu.file("DUMP.ROM")));
    EXPECT_FALSE(fileExists(emu.file("Y-DRIVER.DMP")));
    EXPECT_NE(directRead(emu.file("DUMP.ROM"), 0, 1024).error, 0);
    EXPECT_FALSE(send(emu.dir(), {plain(0x0113)}));
}

TEST_F(Cartridge, SectorAlign) {
    make(0x100000);
    EmulatorMount emu({"--rom", romPath, "--sector-align"});
    // An offset of 0x200 and a length of 0x400 are multiples of 512, so this passes. The next two
    // reads break one condition each: offset 0x201, then length 0x3FF.
    EXPECT_EQ(directRead(emu.file("DUMP.ROM"), 0x200, 0x400).data, romAt(0x200, 0x400));
    EXPECT_EQ(directRead(emu.file("DUMP.ROM"), 0x201, 0x400).error, EINVAL);
    EXPECT_EQ(directRead(emu.file("DUMP.ROM"), 0x200, 0x3FF).error, EINVAL);
    EXPECT_EQ(directRead(emu.file("Y-DRIVER.DMP"), 0x8005, 16).error, EINVAL);
    EXPECT_EQ(directRead(emu.file("Y-DRIVER.DMP"), 0x8000, 1024).data.size(), 1024u);
}

TEST_F(Cartridge, ThrottlePacesReads) {
    make(0x100000);
    EmulatorMount emu({"--rom", romPath, "--throttle", "1000"});
    // 512 KB at 1000 KB/s cannot take less than about half a second.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(directRead(emu.file("DUMP.ROM"), 0, 0x80000).data, romAt(0, 0x80000));
    const auto took = std::chrono::steady_clock::now() - start;
    // 512 KB at 1000 KB/s take 0.512 s, or 0.524 s if a KB is 1000 bytes, so 500 ms holds for both
    // readings. There is no upper limit, which a busy machine could exceed.
    EXPECT_GE(took, std::chrono::milliseconds(500));
}

TEST_F(Cartridge, TwoDirectDumpsOfA40MbitSsf2BoardMatch) {
    make(0x500000, 11);
    EmulatorMount emu({"--rom", romPath, "--board", "ssf2"});
    for (int pass = 0; pass < 2; ++pass) {
        const std::string out = files.file("dd" + std::to_string(pass) + ".bin");
        ASSERT_TRUE(send(emu.dir(), {plain(0x0113)}));
        // Ten pages of 512 KB make up the 5 MB ROM. All of them, pages 0 and 1 included, pass
        // through window 1, so only the register decides what dd reads.
        for (int page = 0; page < 10; ++page) {
            // Show the page in window 1 and take it with dd.
            ASSERT_TRUE(send(emu.dir(), {busWrite(0xA130F3, uint16_t(page))}));
            // skip=1 starts at 0x80000, the start of window 1, and seek puts the block at its
            // place in the output. Without conv=notrunc, dd would cut off what lies behind that
            // place.
            const ProcessResult r = run({"/bin/dd", "if=" + emu.file("DUMP.ROM"), "of=" + out,
                                         "iflag=direct", "bs=512K", "skip=1", "count=1",
                                         "seek=" + std::to_string(page), "conv=notrunc"});
            ASSERT_EQ(r.status, 0) << r.err;
        }
        EXPECT_EQ(readFile(out), rom) << "pass " << pass;
    }
}

// The model itself, for what a mount does not show: a fault the FUSE front
// end would only log, or sizes no test should ask a filesystem for.
TEST(EmulatorModel, NoCartridgeAndNoSaveFileReadAllOnes) {
    EmulatorOptions options;
    DumperModel model(options, {}, {}, nullptr);
    const Block mapSave = busWrite(0xA130F1, 1);
    ASSERT_EQ(model.writeCommand(mapSave.b, 512, 0), 512);
    // Across the ROM's end into the (absent) save RAM.
    std::vector<uint8_t> out(0x400, 0);
    // 0x400 bytes from 0x1FFE00 reach 0x200200: half lie below 0x200000 in the ROM area and half
    // above it, where the save RAM is mapped.
    ASSERT_EQ(model.read(DumperModel::File::DumpRom, out.data(), out.size(), 0x1FFE00), 0x400);
    EXPECT_EQ(out, std::vector<uint8_t>(0x400, 0xFF));
}

TEST(EmulatorModel, CommandFileGrowsNoLargerThanItsLimit) {
    EmulatorOptions options;
    DumperModel model(options, {}, {}, nullptr);
    const uint64_t limit = DumperModel::kCommandFileLimit;
    const uint8_t byte = 0;
    EXPECT_EQ(model.truncateCommand(limit + 1), -EFBIG);
    EXPECT_EQ(model.truncateCommand(uint64_t(1) << 40), -EFBIG);
    // A byte at offset limit would make the file limit + 1 long.
    EXPECT_EQ(model.writeCommand(&byte, 1, limit), -EFBIG);
    // The largest offset plus one byte wraps round to 0, so a check that merely added the two
    // would let this write through.
    EXPECT_EQ(model.writeCommand(&byte, 1, ~uint64_t(0)), -EFBIG);
    // None of the refused calls may have changed the size on the way.
    EXPECT_EQ(model.size(DumperModel::File::Command), 0u);
    // Up to the limit is a command file like any other.
    EXPECT_EQ(model.truncateCommand(limit), 0);
    EXPECT_EQ(model.size(DumperModel::File::Command), limit);
    // The last byte that still fits: offset limit - 1 ends the file exactly at the limit.
    EXPECT_EQ(model.writeCommand(&byte, 1, limit - 1), 1);
}

TEST(EmulatorModel, WriteOfNothingLeavesTheCommandFileAlone) {
    EmulatorOptions options;
    DumperModel model(options, {}, {}, nullptr);
    const uint8_t byte = 0;
    ASSERT_EQ(model.truncateCommand(0), 0);
    EXPECT_EQ(model.writeCommand(&byte, 0, 0), 0);
    // A write of zero bytes at 4096 must not stretch the file to that offset, so the size stays 0
    // below.
    EXPECT_EQ(model.writeCommand(&byte, 0, 4096), 0);
    EXPECT_EQ(model.size(DumperModel::File::Command), 0u);
}
