// The Mega Drive cartridge header (bytes 0x100..0x1FF of a ROM image) and
// the checks a dump image can be put through without knowing the game.
//
// Every multi-byte header number is big-endian: the 68000 reads it that way.
// Offsets are from the start of the image, which is bus address 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// An image shorter than this has no complete header.
constexpr size_t kHeaderEnd = 0x200;

// A text field of the header.
struct HeaderField {
    size_t offset;
    size_t width;
};

inline constexpr HeaderField kConsoleName{0x100, 16};
inline constexpr HeaderField kMakerName{0x110, 8}; // first half of the maker-and-date field
inline constexpr HeaderField kReleaseDate{0x118, 8};
inline constexpr HeaderField kDomesticTitle{0x120, 48};
inline constexpr HeaderField kOverseasTitle{0x150, 48};
inline constexpr HeaderField kSerial{0x180, 14};

constexpr size_t kChecksumOffset = 0x18E; // 16-bit
constexpr size_t kRomStartOffset = 0x1A0; // 32-bit, the first ROM address: 0
constexpr size_t kRomEndOffset = 0x1A4;   // 32-bit, the last ROM address
constexpr size_t kSaveRamOffset = 0x1B0;  // "RA", type, 0x20, start, end: 12 bytes

// The ROM end a widely used homebrew development kit writes into every
// header it makes, 1 MB whatever the ROM's size.
constexpr uint32_t kKitDefaultRomEnd = 0x0FFFFF;

// The field's bytes up to its first zero byte, nothing trimmed: the spaces
// that pad header fields stay. image holds at least kHeaderEnd bytes.
std::string headerText(const uint8_t* image, HeaderField field);

// The ROM size the header gives, end + 1, when its ROM range is sane: the
// start field is 0 and end + 1 is a positive 32-bit size (end in
// 1..0x7FFFFFFE). 0 when it is not. image holds at least kHeaderEnd bytes.
int32_t headerRomSize(const uint8_t* image);

// Whether a header serial can name a cartridge. An empty serial, spaces, or
// one of zeros (the development kit's "GM 00000000-00", which unrelated
// cartridges share) names none: after the type ("GM "), a letter, a digit
// other than 0 or a non-ASCII byte must remain, punctuation aside.
bool serialNamesCartridge(const std::string& serial);

// Whether a DAT entry found by the header's serial can be this cartridge:
// the serial names one, and the entry's size (bytes, negative when the DAT
// gives none) is the header's ROM size when the header gives a sane one.
// image holds at least kHeaderEnd bytes.
bool serialEntryFits(const uint8_t* image, int64_t entrySize);

// How save RAM sits on the 16-bit bus (bits 4..3 of the type byte). A
// cartridge with one 8-bit chip wires it to one half of the bus only.
enum class SaveRamLayout { Word, EvenBytes, OddBytes };

// The save RAM field, 0x1B0..0x1BB: "RA", a type byte (bit 6: battery
// backed; bits 4..3: 00 16-bit, 10 even bytes, 11 odd bytes), 0x20, then
// the first and last address.
struct SaveRamField {
    enum Status {
        None,    // the field does not start with "RA"
        Damaged, // "RA", but the rest cannot be right
        Present,
    } status = None;
    uint32_t start = 0;
    uint32_t end = 0;
    SaveRamLayout layout = SaveRamLayout::Word;
    bool battery = false;
};

// Save RAM lives from 0x200000 on, and no cartridge has more than 128 KB of
// address space for it; a layout of 01 in the type byte names no wiring.
// Any of those makes the field Damaged. image holds at least kHeaderEnd bytes.
SaveRamField parseSaveRamField(const uint8_t* image);

// The Info line: "Save RAM: none", "Save RAM: unknown (header field
// damaged)", or "Save RAM: 0x200001-0x203FFF, odd bytes, battery-backed".
std::string saveRamLine(const SaveRamField& field);

// The RAM SIZE option (bytes) a save dump needs: the smallest that covers
// end + 1 - 0x200000, as the dump reads from 0x200000 on. 0 when the field
// is not Present or no option is large enough.
int32_t saveRamSizePreset(const SaveRamField& field);

// The standard header checksum: the 16-bit sum of the big-endian words from
// 0x200 to the end (an odd last byte is left out). 0 for shorter images.
uint16_t megaDriveChecksum(const uint8_t* image, size_t size);

// The convention of a widely used homebrew development kit: the XOR of all
// big-endian 32-bit words of the image, with the checksum field taken as 0
// and a final partial word padded with zeros, folded to 16 bits as
// x ^ (x >> 16).
uint16_t homebrewChecksum(const uint8_t* image, size_t size);

// What the bytes of an image say about the size of the ROM behind it. A
// dump larger than its ROM shows the ROM again (the cartridge ignores the
// high address lines) or reads an open bus.
struct ImageShape {
    enum Kind {
        Plain,      // none of the below
        Uniform,    // every byte is fill
        Repeats,    // the image is its first period bytes over and over
        BlankAfter, // every byte from period on is fill
    } kind = Plain;
    size_t period = 0; // Repeats, BlankAfter: a power of two, at least 8 KB
    uint8_t fill = 0;  // Uniform, BlankAfter
};

// The smallest period (a power of two, at least 8 KB, below size) after
// which the image repeats; else the smallest one after which it is blank.
// An image of one byte value is Uniform instead. Time about linear in size.
ImageShape imageShape(const uint8_t* image, size_t size);

// Whether every byte from the middle of the image on is its last byte's
// value: a ROM read at twice its size or more, over an open bus.
bool blankFromHalf(const uint8_t* image, size_t size);

// Which convention the stored checksum follows over the first size bytes
// of an image whose shape is shape. An even number of copies of any image
// XOR to the stored field itself, so the homebrew convention is not taken
// for an image that repeats, is of one byte value, or equals itself with an
// address bit flipped (a line that does not make contact). Bad for an image
// without a complete header.
enum class HeaderChecksum { Bad, Standard, Homebrew };
HeaderChecksum headerChecksum(const uint8_t* image, size_t size, const ImageShape& shape);

// What confirms that a dump of size bytes holds the whole ROM, so that its
// shape is no fault. The checksums cannot see a tail of zeros or of 0xFF
// words in pairs, so something else must vouch for the size:
enum class SizeConfirmation {
    None,
    // The header's ROM end + 1 is size and the checksum is right: a blank or
    // repeated tail is padding, common up to the ROM chip's size. The kit's
    // default end vouches only with the standard checksum, as the kit writes
    // it whatever the size.
    Header,
    // The header's end is the kit's default but size is another, the
    // homebrew checksum is right, and the image neither repeats nor is blank
    // from its middle on (which an over-read would be).
    KitChecksum,
};
SizeConfirmation sizeConfirmation(const uint8_t* image, size_t size, const ImageShape& shape,
                                  HeaderChecksum checksum);

// The ROM size a hint on the image's shape advises: the shape's period, or
// the header's ROM size when the header is confirmed at it (Header, over the
// image's first bytes), it lies between the period and size, and the shape
// holds for it as well. Advice below such a header would give a dump that
// the header contradicts. shape is the image's, of kind Repeats or
// BlankAfter.
size_t advisedRomSize(const uint8_t* image, size_t size, const ImageShape& shape);
