// The cache of DAT indexes: one file per DAT in a folder, named after the
// DAT's path, holding its Table as it is in memory, so that loading it again
// is one read. A cache file is input from disk like any other: it is used
// only when its header (magic, version, the DAT's path, size and
// modification time, the counts) and a checksum of everything after it
// agree, and the table it gives passes Table::consistent().
#pragma once

#include <QString>
#include <memory>

namespace dat {

class Table;
struct Source;

// The cache file of the DAT at datPath (absolute) in folder.
QString cacheFilePath(const QString& folder, const QString& datPath);

// The table of the DAT that source names, from the cache in folder, with
// its texts to be read from there; nullptr when there is none, or it is
// for another file or another state of it, or damaged.
std::shared_ptr<Table> readCachedTable(const QString& folder, const Source& source,
                                       const QString& datFile);

// Writes the table of a DAT file to the cache in folder, through a
// temporary file renamed over the old one: a reader sees the old file or
// the new one whole. False when it could not, which costs only the next
// load's time.
bool writeCachedTable(const QString& folder, const Table& table);

} // namespace dat
