// The reader of Logiqx XML DATs, as No-Intro and others publish them:
//
//   <datafile>
//     <game name="Some Game (Europe)">
//       <rom name="Some Game (Europe).md" size="524288" crc="89abcdef" sha1="..."
//            serial="MK-1234"/>
//     </game>
//   </datafile>
//
// A game's serial may also be a <serial> element; "machine" is read as
// "game". A file without a <datafile> element is refused.
#pragma once

namespace dat {

class Builder;
class XmlHandler;

XmlHandler* makeLogiqxHandler(Builder* builder);

} // namespace dat
