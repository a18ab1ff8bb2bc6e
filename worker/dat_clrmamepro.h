// The reader of clrmamepro text DATs, as the largest open game database
// publishes them:
//
//   clrmamepro ( name "Sega - Mega Drive - Genesis" )
//   game ( name "Some Game (Europe)" serial "MK-1234"
//          rom ( name "Some Game (Europe).md" size 524288 crc 89ABCDEF sha1 ... ) )
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>

namespace dat {

class Builder;

// Reads the text from start, just after any byte order mark, into builder.
// False with *error (naming fileName, and the line) when it is not
// well-formed, lists too many ROMs, or cancel became non-zero ("canceled").
bool readClrmamepro(const QByteArray& bytes, int start, const QString& fileName, Builder* builder,
                    QString* error, const std::atomic<int32_t>* cancel);

} // namespace dat
