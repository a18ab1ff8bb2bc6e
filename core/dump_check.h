// What the worker tells about a finished dump, so that the user knows whether
// it is good: the header checksum, the CRC-32 and SHA-1 of the file, the
// game a DAT knows it as, hints when something looks wrong, and a verdict.
#pragma once

#include "cartridge/boards.h"
#include "cartridge/cartridge_header.h"
#include "cartridge/crc32.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstddef>
#include <cstdint>
#include <vector>

// What the caller's DATs and the built-in game list say about a ROM image;
// it looks them up in whatever index it keeps (the hashes come from
// hashImage; knownFacts fills the list's part).
struct DatFacts {
    bool haveDats = false; // DATs were given: the report says "DAT match: ..."
    QString matchedGame;   // the entry matching by SHA-1, or CRC-32 and size; empty: none
    QString matchedDat;    // the DAT file of matchedGame
    // The entries that list the cartridge's header serial: game name, CRC-32.
    QVector<QPair<QString, quint32>> serialEntries;
    // The built-in list's row whose image this is (CRC-32, SHA-1 and size);
    // empty: none.
    QString listedGame;
    // The list's row for the cartridge's header when it is of another size
    // than the image: its name and size (0: none such).
    QString knownAs;
    uint32_t knownSize = 0;
};

// The CRC-32 of an image (upper-case in the report) and its SHA-1 in
// lower-case hex, as DATs write them.
struct ImageHashes {
    uint32_t crc32 = 0;
    QByteArray sha1Hex;
};
ImageHashes hashImage(const uint8_t* image, size_t size);

class GameList;
// The built-in list's part of facts for an image of size bytes: the row
// whose image it is, else the row of its header when of another size.
void knownFacts(const GameList& list, const uint8_t* image, size_t size, const ImageHashes& hashes,
                DatFacts* facts);

// The same hashes over an image that arrives in pieces, so that they are
// ready when its last byte is in.
class ImageHasher {
  public:
    ImageHasher();
    void add(const uint8_t* bytes, size_t length);
    ImageHashes result() const;

  private:
    uint32_t crc_ = 0xFFFFFFFFu;
    QCryptographicHash sha1_;
};

struct RomReport {
    QStringList lines;
    enum Verdict {
        Verified, // a DAT entry or a row of the built-in list matches the image
        Good,     // no DAT entry matches, but the checksum is right and the size looks right
        Suspect,  // anything else; a "Hint:" line says each reason and what to do
    } verdict = Suspect;
};

// The report on a ROM image of size bytes, in this order: "Header checksum:
// ..." (images of at least 512 bytes), "CRC32: ...", "SHA-1: ...", "DAT
// match: ..." (when dats.haveDats), "Built-in list match: ..." (when the
// list has the image), the hints, and last "Verdict: verified (SOURCE)"
// (the DAT's file, else "built-in list"), "Verdict: good" or "Verdict:
// suspect". The list's row for the header under another size adds a hint
// with that size.
//
// A checksum is right by the standard sum or by the homebrew convention
// (headerChecksum: an image that repeats passes the latter whatever it
// holds, so it does not count there). A size problem is a sane header ROM
// size other than size, or an image of one byte value, that repeats or that
// turns blank (looked at only when no DAT entry matches), unless
// sizeConfirmation vouches for size: then a repeated or blank tail is
// padding, and a header whose ROM end is the kit's default gets a "Note:
// ..." line among the hints instead of a hint. A hint on the shape advises
// advisedRomSize. With a DAT match there are no hints, only that note. A
// DAT listing the serial under other hashes adds a hint but does not change
// the verdict by itself: a right checksum then points to another revision.
//
// An image made of parts (a board's row, or its script's image_part) is
// judged part by part: the header and its checksum over the first part,
// the one the header describes (its size stands for the image's in every
// check above); each further part must not be of one byte value nor a copy
// of the first part (a part the board did not switch in), and one with a
// header of its own ("SEGA" at 0x100 of the part) must have its checksum
// right; a hint names the part that fails. After the verdict one line a
// part: "Part main (0x000000, 2048 KB): CRC32 1234ABCD". Parts that do not
// add up to size are left out (the image is one part).
//
// unstable: blocks of the image never agreed when read again
// (reads/read_agreement.h): it is never good then, but suspect with a hint
// to clean the contacts; only a DAT entry or a row of the list that matches
// it still verifies it.
RomReport romReport(const uint8_t* image, size_t size, const ImageHashes& hashes,
                    const DatFacts& dats, const std::vector<ImagePart>& parts = {},
                    bool unstable = false);
RomReport romReport(const uint8_t* image, size_t size, const DatFacts& dats,
                    const std::vector<ImagePart>& parts = {}, bool unstable = false);

// Lines for a save image: "CRC32: ...", and a hint when every byte is the
// same.
QStringList saveReport(const uint8_t* image, size_t size);
