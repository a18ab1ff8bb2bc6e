// The reader of Logiqx XML DATs, as No-Intro and others publish them:
//
//   <datafile>
//     <game name="Some Game (Europe)">
//       <rom name="Some Game (Europe).md" size="524288" crc="89abcdef" sha1="..."
//            serial="MK-1234"/>
//     </game>
//   </datafile>
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>

namespace dat {

class Builder;

// Files beyond these are refused: the XML reader's cost grows with the
// square of one element's attributes, and its memory with nesting.
constexpr int kMaxXmlAttributes = 64;
constexpr int kMaxXmlDepth = 64;

// Reads the XML from start, just after any byte order mark, into builder.
// False with *error (naming fileName, and the line) when the file is not
// well-formed, passes a limit, has no <datafile> element, or cancel became
// non-zero ("canceled").
bool readXml(const QByteArray& bytes, int start, const QString& fileName, Builder* builder,
             QString* error, const std::atomic<int32_t>* cancel);

} // namespace dat
