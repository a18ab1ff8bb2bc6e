// The emulated dumper: all device state in one place.
//
// The FUSE front end (emulator/fuse/main.cpp) turns file operations on the mount
// into calls of this class; it knows nothing of commands or boards. The
// cartridge is a board of emulator/boards/, which this class sends the bus
// reads and writes to.
#pragma once

#include "cartridge/cartridge_header.h"
#include "device/device_facts.h"
#include "emulator/boards/board_models.h"
#include "emulator/contacts.h"
#include "firmware/firmware_images.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct EmulatorOptions {
    // The board, by its name in the catalog's rows (--board); one the
    // catalog does not model is a normal board.
    std::string board = "normal";
    const BoardCatalog* boards = &shippedBoards();
    int firmware = fw::kPackageVersion; // application version flashed at start
    bool startInBootloader = false;     // --mode boot
    fw::Bootloader bootloader = fw::Bootloader::A;
    std::string label = "MD_DUMPER";
    int failPage = -1;        // application page whose writes never stick
    int failCount = -1;       // how many writes of it fail; -1 = all of them
    int64_t vanishAfter = -1; // DUMP.ROM bytes served before the drive goes
    bool sectorAlign = false; // refuse reads not on sector boundaries
    int throttleKBps = 0;     // pace DUMP.ROM reads; 0 = as fast as possible
    int restartMs = 1500;     // how long the drive is gone after CMD_RESTART
    bool mirror = false;      // a ROM smaller than its window repeats over it
    // Which byte lanes the save RAM chip is wired to, and where it stops
    // keeping what is written.
    SaveRamWiring saveWiring;
    ContactFaults contacts; // bad contacts: every DUMP.ROM read goes through them
};

// What the cartridge holds.
struct CartridgeContents {
    std::vector<uint8_t> rom;
    std::vector<uint8_t> secondRom; // --lockon-rom, for a board that has one
    std::vector<uint8_t> save;      // bus image from 0x200000
};

class DumperModel {
  public:
    enum class File { None, Identity, DumpRom, Command };

    static constexpr uint32_t kBusSize = kCartridgeBusSize;
    // Y-DRIVER.DMP: 2 KB from the identity on, a whole uncached read.
    static constexpr uint32_t kIdentityFileSize = kIdentityOffset + 0x800;
    static constexpr uint32_t kSaveBase = kSaveRamWindow;
    // CMD.CMD grows no larger, whether written or truncated: a client must
    // not make the emulator allocate whatever it asks for.
    static constexpr uint64_t kCommandFileLimit = 16u << 20;

    DumperModel(const EmulatorOptions& options, CartridgeContents cartridge, FILE* logFile);
    DumperModel(const EmulatorOptions& options, std::vector<uint8_t> rom, std::vector<uint8_t> save,
                FILE* logFile)
        : DumperModel(options, {std::move(rom), {}, std::move(save)}, logFile) {}

    // Which root file a path of the mount names ("/DUMP.ROM" ...), None for
    // the rest.
    static File fileOf(const char* path);

    // Whether the drive is there: false while restarting and once vanished.
    bool present();
    bool exists(File f);
    uint64_t size(File f);

    // Reads of the root files. Return bytes read or a negative errno.
    int read(File f, uint8_t* out, size_t length, uint64_t offset);

    // CMD.CMD: a new file or a truncation starts a new command file; every
    // block executes as soon as its 512 bytes have arrived. Negative errno
    // on failure: -EFBIG past kCommandFileLimit, -EIO while the drive is gone.
    int truncateCommand(uint64_t length);
    int writeCommand(const uint8_t* data, size_t length, uint64_t offset);

    // Appends every command block received, whole and in order, to file
    // (null: none): what the program said, byte for byte.
    void recordBlocksTo(FILE* file) { record_ = file; }
    // Writes a line for every read of Y-DRIVER.DMP or DUMP.ROM and every
    // write of CMD.CMD to file (null: none), as asked: "READ DUMP.ROM
    // 0x80000 131072", "WRITE CMD.CMD 0x0 512". With the blocks recorded,
    // the same requests can be made again with nothing around them.
    void logRequestsTo(FILE* file) { requests_ = file; }

    bool inBootloader() const { return bootloaderRunning_; }
    // The cartridge's board: chips are attached to it (board.h), and it
    // gives the save and the ROM as they are now (--save-out).
    EmulatedBoard& board() { return *board_; }
    const EmulatedBoard& board() const { return *board_; }
    const std::string& label() const { return options_.label; }

    // The time the cartridge's chips see, in nanoseconds since start: the
    // wall clock, plus, while nothing paces the link, what a full-speed
    // link would have taken for every block and byte that came at once (a
    // flash chip must not see in a microsecond the commands a dumper brings
    // in half a second).
    uint64_t busNanos() const;
    static constexpr int kLinkKBps = 1000;

  private:
    using Clock = std::chrono::steady_clock;

    void execute(const uint8_t* block);
    void restart();
    std::string identity() const;
    uint8_t* flashAt(uint32_t address, uint32_t length);
    void pace(size_t length);
    void linkTime(size_t length);
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));

    EmulatorOptions options_;
    FILE* log_;
    FILE* record_ = nullptr;
    FILE* requests_ = nullptr;
    Contacts contacts_;

    // The cartridge on the bus
    std::unique_ptr<EmulatedBoard> board_;

    // Flash and programs
    std::vector<uint8_t> flash_;
    bool bootloaderRunning_ = false;
    bool bootSelected_ = false;
    bool flashUnlocked_ = false;
    uint8_t pageAnswer_[2] = {};
    int failuresLeft_ = -1;

    // The drive
    Clock::time_point goneUntil_{};
    bool restarting_ = false;
    bool vanished_ = false;
    int64_t romBytesServed_ = 0;
    Clock::time_point nextReadAt_{};
    Clock::time_point started_ = Clock::now();
    uint64_t unpacedNs_ = 0;

    // The command file being received
    std::vector<uint8_t> command_;
    size_t executed_ = 0;
    bool commandExists_ = false;
    unsigned blocksSeen_ = 0;
};
