// Where a step's image goes: the buffer its bytes land in and, when it is
// for a file, that file's temporary beside the destination, written (a save
// in its save layout on the way, cartridge/save_layout.h) and hashed
// as the bytes come, so that the report is ready when the last byte is in.
// Put in place only when the step has succeeded: over the destination,
// beside it under the first free marked name ("NAME (suspect).md"), or
// under a name of its own that no other file has (a kept save). An existing
// file survives every failure.
#pragma once

#include "cartridge/save_layout.h"
#include "core/dump_check.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {
class ImageFile;
}

class ImageSink {
  public:
    ImageSink();
    ~ImageSink();
    ImageSink(const ImageSink&) = delete;
    ImageSink& operator=(const ImageSink&) = delete;

    struct Shape {
        uint32_t size = 0;    // bus bytes of the image
        bool hashRom = false; // a ROM's report needs its CRC-32 and SHA-1 as they come
        // A save's file layout (cartridge/save_layout.h): the bus image,
        // its chip's lanes only, or doubled.
        SaveFileLayout layout = SaveFileLayout::Bus;
        SaveLanes lanes{SaveRamLayout::OddBytes};
    };
    // A zeroed buffer of shape.size bytes and, for a file, its temporary
    // beside file (a folder that takes none is told when it is placed, as a
    // failed write always was). False when the memory is not there. A size
    // of 0 is one still to be said (a ROM of the script's size): the buffer
    // comes with settleSize.
    bool prepare(const Shape& shape, const QString& file = QString());
    // Whether the image has its size: prepared with one, or settled.
    bool sized() const { return buffer_ != nullptr; }
    // The size of an image prepared without one, before its first byte.
    // False when the memory is not there, or it has its size already.
    bool settleSize(uint32_t size);

    // The next bytes' room; nullptr when they would pass the image's end.
    uint8_t* space(uint32_t length);
    // They are in: written to the file and hashed.
    void took(uint32_t length);
    // The complete image is to hold these bytes instead (size() of them):
    // what repeated reads agreed on. Its file is written again, and its
    // hashes made again, when they differ. False when the image is not
    // complete, or its file could not be made again (placing it says why).
    bool replaceBytes(const uint8_t* bytes);

    uint32_t size() const { return shape_.size; }
    uint32_t done() const { return done_; }
    bool complete() const { return done_ >= shape_.size; }
    const uint8_t* bytes() const { return buffer_; }
    // The image as its file holds it, in its layout.
    std::vector<uint8_t> fileBytes() const;
    ImageHashes hashes() const;
    // A regular file was at the destination when the image was prepared.
    bool destinationExisted() const { return destinationExisted_; }
    // Every byte of the file is one value (a save RAM that holds nothing,
    // or none there).
    bool oneValue() const;

    enum class Placement {
        Replace,        // over the destination
        Beside,         // beside it, under nameFor(1), nameFor(2) ... the first free
        OwnName,        // under nameFor(1), nameFor(2) ...: never over a file, however it came
        StandardOutput, // written to the program's standard output; *placed is "-"
    };
    // Puts the complete image in place. *placed gets where; false with the
    // system's reason in *reason when it could not be written.
    bool place(const QString& destination, Placement how, QString* placed, QString* reason,
               const std::function<QString(int)>& nameFor = {});

    // The temporary file's path, or nullptr: stable while the image lives,
    // safe in a signal handler (which may unlink it).
    const char* temporaryPath() const;

    // The names a file beside path takes: "NAME (mark).ext", "NAME (mark
    // 2).ext" ..., its base cut on a character to fit nameMax bytes.
    static QString markedName(const QString& path, const QString& mark, int n, size_t nameMax);

  private:
    void release();

    Shape shape_;
    QString filePath_;          // the destination its temporary file is beside
    uint8_t* buffer_ = nullptr; // 4096-aligned, zero-filled
    uint32_t done_ = 0;
    uint32_t written_ = 0; // bus bytes written to the file in a save's layout
    std::unique_ptr<platform::ImageFile> file_;
    std::unique_ptr<ImageHasher> hasher_;
    bool destinationExisted_ = false;
};
