#include "emulator/dumper_model.h"

#include "device/command_block.h"
#include "emulator/boards/normal_board.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <thread>
#include <utility>

DumperModel::DumperModel(const EmulatorOptions& options, CartridgeContents cartridge, FILE* logFile)
    : options_(options), log_(logFile), contacts_(options.contacts), flash_(kFlashSize, 0xFF) {
    const std::vector<uint8_t> boot = fw::bootloaderImage(options_.bootloader);
    const std::vector<uint8_t> app = fw::applicationImage(options_.firmware);
    std::copy(boot.begin(), boot.end(), flash_.begin());
    std::copy(app.begin(), app.end(), flash_.begin() + (kApplicationBase - kFlashBase));
    bootloaderRunning_ = options_.startInBootloader;
    bootSelected_ = options_.startInBootloader;
    failuresLeft_ = options_.failCount;

    BoardSetup setup;
    setup.name = options_.board;
    setup.rom = std::move(cartridge.rom);
    setup.secondRom = std::move(cartridge.secondRom);
    setup.save = std::move(cartridge.save);
    setup.saveWiring = options_.saveWiring;
    setup.mirror = options_.mirror;
    setup.log = [this](const std::string& line) { log("%s", line.c_str()); };
    const BoardRow* row = options_.boards->rowNamed(options_.board);
    if (row && options_.boards->modelOf(*row))
        board_ = makeBoard(*options_.boards, *row, std::move(setup));
    else
        board_ = std::make_unique<NormalBoard>(std::move(setup));
    board_->reset();
    log("start: %s, board %s, ROM %zu bytes, save %zu bytes", identity().c_str(),
        board_->name().c_str(), board_->romImage().size(), board_->saveImage().size());
    if (contacts_.any())
        log("contacts: %s", contacts_.describe().c_str());
}

void DumperModel::log(const char* format, ...) {
    if (!log_)
        return;
    va_list args;
    va_start(args, format);
    vfprintf(log_, format, args);
    va_end(args);
    fputc('\n', log_);
    fflush(log_);
}

DumperModel::File DumperModel::fileOf(const char* path) {
    const std::pair<DeviceFile, File> files[] = {{DeviceFile::Identity, File::Identity},
                                                 {DeviceFile::DumpRom, File::DumpRom},
                                                 {DeviceFile::Command, File::Command}};
    for (const auto& [deviceFile, file] : files)
        if (deviceFilePath("", deviceFile, '/') == path)
            return file;
    return File::None;
}

bool DumperModel::present() {
    if (vanished_)
        return false;
    if (restarting_) {
        if (Clock::now() < goneUntil_)
            return false;
        restarting_ = false;
        // Back from the restart, running the program that was selected. A
        // bootloader does not start an application that is not whole.
        const uint8_t* app = flash_.data() + (kApplicationBase - kFlashBase);
        const bool appValid = fw::applicationIsValid(app, kApplicationSize);
        bootloaderRunning_ = bootSelected_ || !appValid;
        flashUnlocked_ = false;
        board_->reset();
        if (!bootSelected_ && !appValid)
            log("back: application image is not valid, staying in the bootloader");
        log("back: running %s", identity().c_str());
    }
    return true;
}

bool DumperModel::exists(File f) {
    if (!present())
        return false;
    switch (f) {
    case File::Identity:
        return true;
    case File::DumpRom:
        return !bootloaderRunning_;
    case File::Command:
        return commandExists_;
    case File::None:
        return false;
    }
    return false;
}

uint64_t DumperModel::size(File f) {
    switch (f) {
    case File::Identity:
        return kIdentityFileSize;
    case File::DumpRom:
        return kBusSize;
    case File::Command:
        return command_.size();
    case File::None:
        return 0;
    }
    return 0;
}

std::string DumperModel::identity() const {
    if (bootloaderRunning_)
        return fw::imageIdentity(flash_.data(), kBootloaderSize);
    return fw::imageIdentity(flash_.data() + (kApplicationBase - kFlashBase), kApplicationSize);
}

void DumperModel::pace(size_t length) {
    if (options_.throttleKBps <= 0)
        return;
    // A USB full-speed link moves about 1000 KB/s at best: a read or a
    // command file takes as long as its bytes need at that rate.
    const auto cost = std::chrono::nanoseconds(
        int64_t(double(length) * 1e9 / (double(options_.throttleKBps) * 1024.0)));
    const auto now = Clock::now();
    nextReadAt_ = std::max(nextReadAt_, now) + cost;
    std::this_thread::sleep_until(nextReadAt_);
}

void DumperModel::linkTime(size_t length) {
    if (options_.throttleKBps <= 0)
        unpacedNs_ += uint64_t(double(length) * 1e9 / (kLinkKBps * 1024.0));
}

uint64_t DumperModel::busNanos() const {
    const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started_);
    return uint64_t(wall.count()) + unpacedNs_;
}

int DumperModel::read(File f, uint8_t* out, size_t length, uint64_t offset) {
    if (requests_ && (f == File::Identity || f == File::DumpRom))
        fprintf(requests_, "READ %s 0x%llx %zu\n",
                deviceFileName(f == File::Identity ? DeviceFile::Identity : DeviceFile::DumpRom),
                static_cast<unsigned long long>(offset), length);
    if (!exists(f))
        return -ENOENT;
    if (options_.sectorAlign && f != File::Command &&
        (offset % kSectorSize || length % kSectorSize)) {
        log("refused read of %zu bytes at 0x%llx: not sector-aligned", length,
            static_cast<unsigned long long>(offset));
        return -EINVAL;
    }
    const uint64_t total = size(f);
    if (offset >= total)
        return 0;
    size_t n = size_t(std::min<uint64_t>(length, total - offset));

    switch (f) {
    case File::Identity: {
        memset(out, 0, n);
        for (uint64_t i = std::max<uint64_t>(offset, kPageCheckAnswerOffset);
             i < offset + n && i < kPageCheckAnswerOffset + sizeof pageAnswer_; ++i)
            out[i - offset] = pageAnswer_[i - kPageCheckAnswerOffset];
        const std::string id = identity();
        for (uint64_t i = std::max<uint64_t>(offset, kIdentityOffset);
             i < offset + n && i < kIdentityOffset + kIdentitySize; ++i) {
            const uint64_t k = i - kIdentityOffset;
            out[i - offset] = k < id.size() ? uint8_t(id[k]) : 0;
        }
        return int(n);
    }
    case File::DumpRom: {
        if (options_.vanishAfter >= 0) {
            const int64_t left = options_.vanishAfter - romBytesServed_;
            if (int64_t(n) >= left) {
                n = size_t(std::max<int64_t>(left, 0));
                vanished_ = true;
                log("vanish: the drive goes away after %lld bytes of DUMP.ROM",
                    static_cast<long long>(options_.vanishAfter));
                if (n == 0)
                    return -EIO;
            }
        }
        pace(n);
        linkTime(n);
        contacts_.read(out, uint32_t(offset), n,
                       [this](uint8_t* o, uint32_t a, size_t l) { board_->read(a, o, l); });
        romBytesServed_ += int64_t(n);
        return int(n);
    }
    case File::Command:
        if (n)
            memcpy(out, command_.data() + offset, n);
        return int(n);
    case File::None:
        break;
    }
    return -ENOENT;
}

int DumperModel::truncateCommand(uint64_t length) {
    if (!present())
        return -EIO;
    if (length > kCommandFileLimit)
        return -EFBIG;
    commandExists_ = true;
    if (length == 0) {
        command_.clear();
        executed_ = 0;
    } else {
        command_.resize(size_t(length), 0);
        executed_ = std::min(executed_, command_.size() / kBlockSize * kBlockSize);
    }
    return 0;
}

int DumperModel::writeCommand(const uint8_t* data, size_t length, uint64_t offset) {
    if (requests_)
        fprintf(requests_, "WRITE %s 0x%llx %zu\n", deviceFileName(DeviceFile::Command),
                static_cast<unsigned long long>(offset), length);
    if (!present())
        return -EIO;
    commandExists_ = true;
    if (offset > kCommandFileLimit || length > kCommandFileLimit - offset)
        return -EFBIG;
    if (length == 0) // a write of nothing: the file may have no storage yet
        return 0;
    // Command files cross the same link as the reads.
    pace(length);
    if (command_.size() < offset + length)
        command_.resize(size_t(offset + length), 0);
    memcpy(command_.data() + offset, data, length);
    while (executed_ + kBlockSize <= command_.size()) {
        const size_t blocks = command_.size() / kBlockSize;
        linkTime(kBlockSize);
        execute(command_.data() + executed_);
        executed_ += kBlockSize;
        // A block may restart the device and take the drive (and the
        // command file) away; the rest of the file is then lost, as on the
        // real thing.
        if (!present()) {
            if (executed_ / kBlockSize < blocks)
                log("%zu blocks of the command file dropped: the drive is gone",
                    blocks - executed_ / kBlockSize);
            executed_ = 0;
            break;
        }
    }
    return int(length);
}

uint8_t* DumperModel::flashAt(uint32_t address, uint32_t length) {
    if (address < kFlashBase || address - kFlashBase + uint64_t(length) > kFlashSize)
        return nullptr;
    return flash_.data() + (address - kFlashBase);
}

void DumperModel::execute(const uint8_t* block) {
    ++blocksSeen_;
    if (record_) {
        fwrite(block, 1, kBlockSize, record_);
        fflush(record_);
    }
    if (!blockIsSealed(block)) {
        const uint16_t want = crc16(block, kBlockSize);
        log("bad block: tag 0x%02X, check 0x%02X%02X (expected 0x%04X), ignored", block[0],
            block[510], block[511], want);
        return;
    }
    const uint16_t code = getLe16(block + 1);
    const uint32_t address = getLe32(block + kAddressField);
    const char* program = bootloaderRunning_ ? "bootloader" : "application";

    switch (code) {
    case CMD_DEVICE_INIT:
        if (bootloaderRunning_)
            break;
        board_->reset();
        log("DEVICE_INIT");
        return;
    case CMD_BUS_WRITE:
        if (bootloaderRunning_)
            break;
        board_->write(address, getLe16(block + kBusWriteValueField));
        return;
    case CMD_SELECT_BOOT:
        bootSelected_ = block[kSelectBootField] & 1;
        log("SELECT_BOOT %s", bootSelected_ ? "bootloader" : "application");
        return;
    case CMD_RESTART:
        log("RESTART: the drive goes away for %d ms", options_.restartMs);
        restart();
        return;
    case CMD_PAGE_CHECK: {
        const uint8_t* page = flashAt(address & ~(kFlashPageSize - 1), kFlashPageSize);
        const uint16_t answer = page ? fw::pageCheck(page) : 0;
        pageAnswer_[0] = uint8_t(answer);
        pageAnswer_[1] = uint8_t(answer >> 8);
        log("PAGE_CHECK 0x%08X = 0x%04X", address, answer);
        return;
    }
    case CMD_UPDATE_INIT:
        if (!bootloaderRunning_)
            break;
        flashUnlocked_ = true;
        log("UPDATE_INIT");
        return;
    case CMD_ERASE_PAGE: {
        if (!bootloaderRunning_)
            break;
        uint8_t* page = flashAt(address, kFlashPageSize);
        if (!flashUnlocked_ || !page || address % kFlashPageSize || address < kApplicationBase) {
            log("ERASE_PAGE 0x%08X refused", address);
            return;
        }
        memset(page, 0xFF, kFlashPageSize);
        log("ERASE_PAGE 0x%08X", address);
        return;
    }
    case CMD_WRITE_FLASH: {
        if (!bootloaderRunning_)
            break;
        const uint16_t n = getLe16(block + kFlashWriteLengthField);
        uint8_t* target = flashAt(address, n);
        if (!flashUnlocked_ || !target || n == 0 || n > kFlashWriteMaxData ||
            address < kApplicationBase) {
            log("WRITE_FLASH 0x%08X (%u bytes) refused", address, n);
            return;
        }
        const int page = int((address - kApplicationBase) / kFlashPageSize);
        if (page == options_.failPage && failuresLeft_ != 0) {
            if (failuresLeft_ > 0)
                --failuresLeft_;
            log("WRITE_FLASH 0x%08X (%u bytes) lost: page %d fails", address, n, page);
            return;
        }
        // Programming only clears bits; a page must be erased first.
        for (uint16_t i = 0; i < n; ++i)
            target[i] &= block[kFlashWriteDataField + i];
        log("WRITE_FLASH 0x%08X (%u bytes)", address, n);
        return;
    }
    default:
        log("unknown command 0x%04X, ignored", code);
        return;
    }
    log("command 0x%04X is not understood by the %s, ignored", code, program);
}

void DumperModel::restart() {
    restarting_ = true;
    goneUntil_ = Clock::now() + std::chrono::milliseconds(options_.restartMs);
    commandExists_ = false;
    command_.clear();
    pageAnswer_[0] = pageAnswer_[1] = 0;
}
