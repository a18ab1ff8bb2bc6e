// Serials: how a cartridge header's serial is found among the serials DATs
// give (serialsMatch in index.h is the rule).
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace dat {

// A serial as DATs usually give it: no type ("GM "), no spaces. Some DATs
// copy the header's field whole; they get the same treatment.
QString serialKey(const QString& serial);
// Ends in "-NN", the header's revision.
bool hasRevision(const QString& key);

// The serials a DAT's serial text lists: MAME's lists give several, each
// with its region ("MK-1401 (USA), MK-1401-50 (Euro)"). The parts after a
// comma lose their leading spaces, every part its bracketed region; a text
// without commas or brackets is the one serial it is.
QStringList listedSerials(const QString& serial);

// A number for serialKey(serial), the same in every run and build: the
// index keeps these instead of the keys, and compares the serials' texts
// only for the entries a number finds. None when the key is empty. A key
// gives the number of any serial it is the key of.
std::optional<quint32> serialKeyHash(const QString& serial);
// The numbers under which a DAT's serial text is found: one for each serial
// it lists, and one more for a European box serial ("-50" after the number
// the header carries) without that suffix. Empty when no key is.
std::vector<quint32> serialKeyHashes(const QString& serial);
// The same for a serial in ASCII bytes, without making a QString of them
// where none is needed.
std::vector<quint32> serialKeyHashesAscii(const char* serial, int length);

} // namespace dat
