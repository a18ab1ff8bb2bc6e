// Serials: how a cartridge header's serial is found among the serials DATs
// give (serialsMatch in dat_file.h is the rule).
#pragma once

#include <QString>
#include <optional>

namespace dat {

// A serial as DATs usually give it: no type ("GM "), no spaces. Some DATs
// copy the header's field whole; they get the same treatment.
QString serialKey(const QString& serial);
// Ends in "-NN", the header's revision.
bool hasRevision(const QString& key);

// A number for serialKey(serial), the same in every run and build: the
// index keeps these instead of the keys, and compares the serials' texts
// only for the entries a number finds. None when the key is empty. A key
// gives the number of any serial it is the key of.
std::optional<quint32> serialKeyHash(const QString& serial);
// The same for a serial in ASCII bytes, without making a QString of them.
std::optional<quint32> serialKeyHashAscii(const char* serial, int length);

} // namespace dat
