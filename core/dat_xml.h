// The reader of Logiqx XML DATs, as No-Intro and others publish them:
//
//   <datafile>
//     <game name="Some Game (Europe)">
//       <rom name="Some Game (Europe).md" size="524288" crc="89abcdef" sha1="..."
//            serial="MK-1234"/>
//     </game>
//   </datafile>
//
// It reads the bytes once, as UTF-8 whatever the declaration says, and
// checks that they are well-formed XML as it goes: its own pass, since a
// general XML reader costs more than the whole load may take on the largest
// DATs. What it keeps of a text is where the text is: the index decodes it
// (xmlAttributeText, xmlElementText) when asked.
#pragma once

#include <QString>

namespace dat {

class Builder;
class Input;

// Files beyond these are refused: a tag is read whole, and the elements
// open are held.
constexpr int kMaxXmlAttributes = 64;
constexpr int kMaxXmlDepth = 64;
// Markup must end at least this often, which bounds what the reader holds.
constexpr int kMaxXmlRunBytes = 1 << 20;

// Reads the XML from start, just after any byte order mark, into builder.
// False with *error when it is not well-formed or passes a limit ("FILE is
// not a valid DAT file: WHAT (line N)", fileName naming it), has no
// <datafile> element, or input failed (its error(): "canceled", ...).
bool readXml(Input& input, int start, const QString& fileName, Builder* builder, QString* error);

} // namespace dat
