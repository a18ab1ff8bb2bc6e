// The reader of MAME's software lists (its hash/*.xml files, such as
// megadriv.xml and 32x.xml), a newer list or a file of a single software:
//
//   <softwarelist name="megadriv">
//     <software name="sonic">
//       <description>Sonic The Hedgehog (Europe, USA)</description>
//       <info name="serial" value="MK-1009 (USA), MK-1009-50 (Euro)"/>
//       <part name="cart" interface="megadriv_cart">
//         <dataarea name="rom" width="16" endianness="big" size="524288">
//           <rom name="..." size="524288" crc="f9394e97" sha1="..."/>
//         </dataarea>
//       </part>
//     </software>
//   </softwarelist>
//
// An entry's name is its description, its serial the "serial" info. The
// ROM of a cartridge whose rom area is one file at offset 0, loaded as it
// is and dumped well, is its image, with its CRC-32 and SHA-1. A cartridge
// of several chips (or of one loaded swapped or in pieces) has no image
// hash in the list: it becomes an entry of its area's size that serials
// find and no dump matches.
#pragma once

namespace dat {

class Builder;
class XmlHandler;

XmlHandler* makeSoftwareListHandler(Builder* builder);

} // namespace dat
