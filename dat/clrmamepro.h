// The reader of clrmamepro text DATs, as the largest open game database
// publishes them:
//
//   clrmamepro ( name "Sega - Mega Drive - Genesis" )
//   game ( name "Some Game (Europe)" serial "MK-1234"
//          rom ( name "Some Game (Europe).md" size 524288 crc 89ABCDEF sha1 ... ) )
//
// What it keeps of a text is where the text is: the index reads it
// (clrmameproText) when asked.
#pragma once

#include <QString>

namespace dat {

class Builder;
class Input;

// Reads the text from start, just after any byte order mark, into builder.
// False with *error when it is not well-formed or lists too many ROMs
// ("FILE is not a valid DAT file: WHAT (line N)", fileName naming it), or
// input failed (its error(): "canceled", ...).
bool readClrmamepro(Input& input, int start, const QString& fileName, Builder* builder,
                    QString* error);

// A value's text from its bytes (a quoted one without its quotes).
QString clrmameproText(const char* raw, int length);

} // namespace dat
