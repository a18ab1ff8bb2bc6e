// Serials: how a cartridge header's serial is found among the serials DATs
// give.
#pragma once

#include <QString>

namespace dat {

// A serial as DATs usually give it: no type ("GM "), no spaces. Some DATs
// copy the header's field whole; they get the same treatment.
QString serialKey(const QString& serial);
// Ends in "-NN", the header's revision.
bool hasRevision(const QString& key);

} // namespace dat
