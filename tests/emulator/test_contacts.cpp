// Bad contacts in the emulated dumper, through the real FUSE mount: each
// fault option does what it says, on ROM and save RAM reads and never on a
// write, the same seed gives the same faults, and the reads/ library reads a
// faulty cartridge and names the fault. Blocks are built and sealed here, so
// the program's device code is not what is tested.
#include "reads/diagnosis.h"
#include "test_support.h"
#include "tools/rom_image/rom_image.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

uint16_t bitwiseCrc16(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint16_t(p[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// One CMD_BUS_WRITE block in its own command file.
bool busWrite(const std::string& dir, uint32_t address, uint16_t value) {
    uint8_t b[512] = {0x5A, 0x13, 0x06};
    for (int i = 0; i < 4; ++i)
        b[3 + i] = uint8_t(address >> (8 * i));
    b[7] = 1;
    b[9] = uint8_t(value);
    b[10] = uint8_t(value >> 8);
    const uint16_t c = bitwiseCrc16(b, 510);
    b[510] = uint8_t(c >> 8);
    b[511] = uint8_t(c);
    const int fd = open((dir + "/CMD.CMD").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = write(fd, b, sizeof b) == ssize_t(sizeof b);
    return close(fd) == 0 && ok;
}

// Uncached reads of DUMP.ROM, `chunk` bytes at a time.
std::vector<uint8_t> readBus(const EmulatorMount& emu, uint64_t address, size_t length,
                             size_t chunk = 0x10000) {
    std::vector<uint8_t> out;
    const int fd = open(emu.file("DUMP.ROM").c_str(), O_RDONLY | O_DIRECT);
    if (fd < 0)
        return out;
    void* buf = nullptr;
    if (posix_memalign(&buf, 4096, chunk) != 0)
        abort();
    for (size_t done = 0; done < length;) {
        const size_t n = std::min(chunk, length - done);
        const ssize_t got = pread(fd, buf, n, off_t(address + done));
        if (got <= 0)
            break;
        out.insert(out.end(), static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + got);
        done += size_t(got);
    }
    free(buf);
    close(fd);
    return out;
}

std::string textOf(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class Contacts : public ::testing::Test {
  protected:
    TempDir files;
    std::vector<uint8_t> rom;
    std::string romPath;

    void make(uint32_t size, uint32_t seed = 7) {
        RomSpec spec;
        spec.size = size;
        spec.seed = seed;
        rom = makeRom(spec);
        romPath = files.file("cart.md");
        writeFile(romPath, rom);
    }
    uint8_t romAt(uint64_t address) const { return address < rom.size() ? rom[address] : 0xFF; }
};

} // namespace

// A flaky line flips its own bit of its own byte lane and nothing else, at
// about its rate, differently on every read.
TEST_F(Contacts, AFlakyDataLineFlipsItsBit) {
    make(0x80000);
    for (int line : {5, 13, 0, 15}) {
        EmulatorMount emu({"--rom", romPath, "--flaky-data-line", std::to_string(line) + ":0.01",
                           "--fault-seed", "9"});
        const std::vector<uint8_t> first = readBus(emu, 0, rom.size());
        const std::vector<uint8_t> second = readBus(emu, 0, rom.size());
        ASSERT_EQ(first.size(), rom.size());
        EXPECT_NE(first, second) << line;
        for (const std::vector<uint8_t>* read : {&first, &second}) {
            size_t flips = 0;
            for (size_t a = 0; a < rom.size(); ++a) {
                const uint8_t diff = (*read)[a] ^ rom[a];
                if (!diff)
                    continue;
                ++flips;
                // D15-D8 is the even byte of a word, D7-D0 the odd one.
                EXPECT_EQ(a % 2, line >= 8 ? 0u : 1u) << line << " at " << a;
                EXPECT_EQ(diff, 1 << (line & 7)) << line << " at " << a;
            }
            // 262144 words at 1 %: 2621 flips expected, a standard deviation
            // of 51.
            EXPECT_GT(flips, 2300u) << line;
            EXPECT_LT(flips, 2950u) << line;
        }
    }
}

// The same seed, the same flips, however the reads are cut up; another
// seed, others. Without a seed one is drawn and logged, and it repeats the
// run.
TEST_F(Contacts, TheSeedRepeatsTheFaults) {
    make(0x40000);
    const std::vector<std::string> flaky = {
        "--rom", romPath, "--flaky-data-line", "3:0.002", "--flaky-data-line", "12:0.001"};
    const auto twoReads = [&](const std::vector<std::string>& seed, size_t chunk) {
        std::vector<std::string> options = flaky;
        options.insert(options.end(), seed.begin(), seed.end());
        EmulatorMount emu(options);
        std::vector<uint8_t> both = readBus(emu, 0, rom.size(), chunk);
        const std::vector<uint8_t> again = readBus(emu, 0, rom.size(), chunk);
        both.insert(both.end(), again.begin(), again.end());
        return both;
    };
    const std::vector<uint8_t> a = twoReads({"--fault-seed", "42"}, 0x10000);
    EXPECT_EQ(a.size(), 2 * rom.size());
    EXPECT_EQ(twoReads({"--fault-seed=42"}, 0x1000), a);
    EXPECT_NE(twoReads({"--fault-seed", "43"}, 0x10000), a);

    const std::string log = files.file("emu.log");
    const std::vector<uint8_t> unseeded = twoReads({"--log", log}, 0x10000);
    const std::string text = textOf(log);
    const size_t at = text.find(", seed ");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string seed = text.substr(at + 7, text.find('\n', at) - at - 7);
    EXPECT_EQ(text.substr(text.find("contacts: ")),
              "contacts: data line D3 flips at rate 0.002, data line D12 flips at rate 0.001, "
              "seed " +
                  seed + "\n");
    EXPECT_EQ(twoReads({"--fault-seed", seed}, 0x8000), unseeded);
}

// A stuck address line: a read of a sees the byte at a with bit K forced,
// across the runs where bit K changes, and the board answers that address.
TEST_F(Contacts, AStuckAddressLineForcesItsBit) {
    make(0x100000);
    struct Case {
        int line;
        bool high;
        uint64_t address;
        size_t length;
    };
    const Case cases[] = {
        {17, false, 0x1F000, 0x2000},  {17, true, 0x1F000, 0x2000}, {17, false, 0x0, 0x40000},
        {1, false, 0x1000, 0x1000},    {12, true, 0x3000, 0x3000},  {21, true, 0x0, 0x1000},
        {21, false, 0x200000, 0x1000},
    };
    for (const Case& c : cases) {
        const std::string name = "A" + std::to_string(c.line) + (c.high ? ":1" : ":0");
        EmulatorMount emu({"--rom", romPath, "--stuck-address-line", name.substr(1)});
        const std::vector<uint8_t> read = readBus(emu, c.address, c.length);
        ASSERT_EQ(read.size(), c.length) << name;
        for (size_t i = 0; i < c.length; ++i) {
            const uint64_t a = c.address + i;
            const uint64_t seen = c.high ? a | 1ull << c.line : a & ~(1ull << c.line);
            ASSERT_EQ(read[i], romAt(seen)) << name << " at " << std::hex << a;
        }
    }
    // Two lines at once.
    EmulatorMount two(
        {"--rom", romPath, "--stuck-address-line", "4:1", "--stuck-address-line", "9:0"});
    const std::vector<uint8_t> read = readBus(two, 0x7000, 0x1000);
    for (size_t i = 0; i < read.size(); ++i)
        ASSERT_EQ(read[i], romAt(((0x7000 + i) | 0x10) & ~0x200ull)) << i;
}

// An open bus: nothing answers from the address on, wherever it falls.
TEST_F(Contacts, AnOpenBusReadsHigh) {
    make(0x80000);
    for (uint64_t from : {0x60000ull, 0x60001ull, 0x0ull, 0x7FFFFull}) {
        char text[16];
        snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(from));
        EmulatorMount emu({"--rom", romPath, "--open-bus-from", text});
        const std::vector<uint8_t> read = readBus(emu, 0x5F000, 0x21000);
        ASSERT_EQ(read.size(), 0x21000u) << text;
        for (size_t i = 0; i < read.size(); ++i) {
            const uint64_t a = 0x5F000 + i;
            ASSERT_EQ(read[i], a >= from ? 0xFF : romAt(a)) << text << " at " << std::hex << a;
        }
    }
}

// The save RAM is read through the same contacts; a write keeps what was
// written where it was written.
TEST_F(Contacts, SaveRamReadsTooButWritesAreWhole) {
    const std::vector<uint8_t> save = pseudoRandomBytes(0x4000, 3);
    const std::string savePath = files.file("cart.srm"), out = files.file("after.srm");
    writeFile(savePath, save);
    {
        EmulatorMount emu({"--save", savePath, "--save-out", out, "--flaky-data-line", "0:1",
                           "--stuck-address-line", "4:1"});
        ASSERT_TRUE(busWrite(emu.dir(), 0xA130F1, 1));
        const std::vector<uint8_t> read = readBus(emu, 0x200000, 0x1000);
        ASSERT_EQ(read.size(), 0x1000u);
        for (size_t i = 0; i < read.size(); ++i) {
            // Bit 4 forced; D0 (the odd byte's bit 0) always flipped.
            const uint8_t expected = uint8_t(save[i | 0x10] ^ (i % 2 ? 1 : 0));
            ASSERT_EQ(read[i], expected) << i;
        }
        ASSERT_TRUE(busWrite(emu.dir(), 0x200001, 0x0055));
        EXPECT_EQ(readBus(emu, 0x200010, 2)[1], save[0x11] ^ 1);
        emu.unmount();
    }
    // The odd-lane chip took 0x55 at offset 1, and nothing else changed.
    std::vector<uint8_t> expected = save;
    expected[1] = 0x55;
    EXPECT_EQ(readFile(out), expected);

    EmulatorMount silent({"--save", savePath, "--open-bus-from", "0x200000"});
    ASSERT_TRUE(busWrite(silent.dir(), 0xA130F1, 1));
    EXPECT_EQ(readBus(silent, 0x1FF000, 0x2000),
              std::vector<uint8_t>(0x2000, 0xFF)); // no cartridge, no save RAM
}

TEST(ContactOptions, BadValuesMountNothing) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--flaky-data-line", "16:0.1"},
         "--flaky-data-line needs a data line from 0 to 15 and a rate from 0 to 1, as 5:0.001"},
        {{"--flaky-data-line", "5:1.5"}, nullptr},
        {{"--flaky-data-line", "5:-0.1"}, nullptr},
        {{"--flaky-data-line", "5:nan"}, nullptr},
        {{"--flaky-data-line", "5:0.1:2"}, nullptr},
        {{"--flaky-data-line", "5"}, nullptr},
        {{"--flaky-data-line", "a:0.1"}, nullptr},
        {{"--flaky-data-line", ":0.1"}, nullptr},
        {{"--flaky-data-line"}, nullptr},
        {{"--stuck-address-line", "0:1"},
         "--stuck-address-line needs an address line from 1 to 21 and 0 or 1, as 17:0"},
        {{"--stuck-address-line", "22:0"}, nullptr},
        {{"--stuck-address-line", "17:2"}, nullptr},
        {{"--stuck-address-line", "17"}, nullptr},
        {{"--stuck-address-line", "-1:0"}, nullptr},
        {{"--open-bus-from", "0x400000"}, "--open-bus-from needs a bus address below 0x400000"},
        {{"--open-bus-from", "-1"}, nullptr},
        {{"--open-bus-from", "1M"}, nullptr},
        {{"--fault-seed", "-1"}, "--fault-seed needs a number from 0 to 2^64-1"},
        {{"--fault-seed", "0x1FFFFFFFFFFFFFFFF"}, nullptr},
        {{"--fault-seed", "x"}, nullptr},
    };
    std::string lastMessage;
    for (const auto& [args, message] : cases) {
        if (message)
            lastMessage = message;
        TempDir parent;
        const std::string dir = parent.file("dumper");
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        std::vector<std::string> argv = {program("roduvo-emu"), dir, "--foreground"};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProcessResult r = run(argv, {}, 20);
        if (r.status != 2)
            umount2(dir.c_str(), MNT_DETACH);
        const std::string name = args.front() + " " + (args.size() > 1 ? args[1] : "");
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_EQ(r.err, "roduvo-emu: " + lastMessage + "\nTry 'roduvo-emu --help'.\n") << name;
    }
}

TEST(ContactOptions, GoodValuesMountAndHelpListsThem) {
    const std::vector<std::vector<std::string>> good = {
        {"--flaky-data-line", "5:1e-3"},
        {"--flaky-data-line=15:1", "--flaky-data-line=15:0"},
        {"--stuck-address-line=21:1", "--stuck-address-line", "1:0"},
        {"--open-bus-from=0x180000"},
        {"--open-bus-from", "1048576"},
        {"--fault-seed=0xFFFFFFFFFFFFFFFF"},
        {"--fault-seed", "0"},
    };
    for (const std::vector<std::string>& options : good) {
        EmulatorMount emu(options);
        EXPECT_TRUE(emu.mounted()) << options.front();
        EXPECT_EQ(readBus(emu, 0, 4096).size(), 4096u) << options.front();
    }
    const ProcessResult help = run({program("roduvo-emu"), "--help"});
    for (const char* option : {"--flaky-data-line N:RATE", "--stuck-address-line K:0|1",
                               "--open-bus-from ADDR", "--fault-seed S"})
        EXPECT_NE(help.out.find(std::string("\n  ") + option), std::string::npos) << option;
}

// The library that reads a dump more than once, over the mount: with each
// fault and on two boards, the image is the cartridge or not trusted, and
// the diagnosis names the fault.
TEST_F(Contacts, TheReadsNameTheFault) {
    make(0x200000, 21);
    struct Case {
        std::vector<std::string> options;
        std::vector<int> dataLines;
        std::vector<int> addressLines;
        std::vector<uint32_t> silentFrom;
    };
    const Case cases[] = {
        {{"--fault-seed", "1"}, {}, {}, {}},
        {{"--flaky-data-line", "5:0.0003", "--fault-seed", "2"}, {5}, {}, {}},
        {{"--flaky-data-line", "10:0.0003", "--fault-seed", "3", "--board", "ssf2"}, {10}, {}, {}},
        {{"--stuck-address-line", "17:0"}, {}, {17}, {}},
        {{"--stuck-address-line", "17:1", "--board", "ssf2"}, {}, {17}, {}},
        {{"--open-bus-from", "0x180000"}, {}, {}, {0x180000}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> options = {"--rom", romPath};
        options.insert(options.end(), c.options.begin(), c.options.end());
        EmulatorMount emu(options);
        const std::string name = c.options.front() + " " + c.options[1];
        ReadAgreement reads(readBus(emu, 0, rom.size()));
        ASSERT_EQ(reads.size(), rom.size()) << name;
        const ReadBlock block = [&](size_t offset, uint8_t* out, size_t length) {
            const std::vector<uint8_t> got = readBus(emu, offset, length);
            std::copy(got.begin(), got.end(), out);
            return got.size() == length;
        };
        ASSERT_TRUE(readSecondPass(reads, block)) << name;
        ASSERT_TRUE(playRereads(reads, block)) << name;
        // A flaky line shows as reads that differ; a fault that never
        // changes reads the same wrong image every time, and only the
        // diagnosis tells.
        const bool steady = c.dataLines.empty();
        if (steady) {
            EXPECT_TRUE(reads.summary().trustworthy()) << name;
            EXPECT_EQ(reads.image() == rom, c.addressLines.empty() && c.silentFrom.empty()) << name;
        } else {
            EXPECT_TRUE(reads.image() == rom || !reads.summary().trustworthy()) << name;
        }
        const ReadsDiagnosis d = diagnoseRom(reads);
        EXPECT_EQ(d.dataLines, c.dataLines) << name;
        EXPECT_EQ(d.addressLines, c.addressLines) << name;
        EXPECT_EQ(d.silentFrom, c.silentFrom) << name;
        if (steady) {
            EXPECT_EQ(readsLines(reads.summary()), std::vector<std::string>{"Reads: 2, all equal."})
                << name;
        }
    }
}
