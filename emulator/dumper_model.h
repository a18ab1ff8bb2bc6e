// The emulated dumper: all device state in one place.
//
// The FUSE front end (emulator/fuse/main.cpp) turns file operations on the mount
// into calls of this class; it knows nothing of commands or boards.
#pragma once

#include "cartridge/cartridge_header.h"
#include "device/device_facts.h"
#include "emulator/contacts.h"
#include "firmware/firmware_images.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class Board { Normal, Ssf2, Homebrew };

struct EmulatorOptions {
    Board board = Board::Normal;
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
    // Which byte lanes the save RAM chip is wired to; unset: as the
    // cartridge header declares (odd bytes when it declares none).
    bool saveLanesGiven = false;
    SaveRamLayout saveLanes = SaveRamLayout::OddBytes;
    int64_t saveStuckFrom = -1; // save RAM offsets from here on do not keep what is written
    ContactFaults contacts;     // bad contacts: every DUMP.ROM read goes through them
};

class DumperModel {
  public:
    enum class File { None, Identity, DumpRom, Command };

    static constexpr uint32_t kBusSize = kCartridgeBusSize;
    // Y-DRIVER.DMP: 2 KB from the identity on, a whole uncached read.
    static constexpr uint32_t kIdentityFileSize = kIdentityOffset + 0x800;
    static constexpr uint32_t kSaveBase = kSaveRamWindow;
    static constexpr uint32_t kSsf2Window = 0x80000;
    // CMD.CMD grows no larger, whether written or truncated: a client must
    // not make the emulator allocate whatever it asks for.
    static constexpr uint64_t kCommandFileLimit = 16u << 20;

    DumperModel(const EmulatorOptions& options, std::vector<uint8_t> rom, std::vector<uint8_t> save,
                FILE* logFile);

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

    bool inBootloader() const { return bootloaderRunning_; }
    // The save RAM as it is now, as a bus image from 0x200000 (for
    // --save-out).
    const std::vector<uint8_t>& saveImage() const { return save_; }
    const std::string& label() const { return options_.label; }

  private:
    using Clock = std::chrono::steady_clock;

    void resetBoard();
    void execute(const uint8_t* block);
    void busWrite(uint32_t address, uint16_t value);
    void saveWrite(uint32_t address, uint16_t value);
    void restart();
    void readBus(uint8_t* out, uint32_t address, size_t length) const;
    std::string identity() const;
    uint8_t* flashAt(uint32_t address, uint32_t length);
    void pace(size_t length);
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));

    EmulatorOptions options_;
    std::vector<uint8_t> rom_;
    std::vector<uint8_t> save_;
    FILE* log_;
    FILE* record_ = nullptr;
    Contacts contacts_;

    // Cartridge bus
    uint16_t banks_[8] = {};
    bool saveMapped_ = false;
    bool saveProtected_ = false;
    SaveRamLayout saveLanes_ = SaveRamLayout::OddBytes;
    uint32_t saveSize_ = 0; // bytes of bus the save RAM answers from 0x200000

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

    // The command file being received
    std::vector<uint8_t> command_;
    size_t executed_ = 0;
    bool commandExists_ = false;
    unsigned blocksSeen_ = 0;
};
