// The XML scanner the XML formats share (Logiqx, MAME's software lists):
//
// It reads the bytes once, as UTF-8 whatever the declaration says, and
// checks that they are well-formed XML as it goes: its own pass, since a
// general XML reader costs more than the whole load may take on the largest
// DATs. It hands elements to the handler of the format that the root
// element names (formats.h). What a handler keeps of a text is where the
// text is: the index decodes it (xmlAttributeText, xmlElementText) when
// asked.
#pragma once

#include <QString>
#include <climits>
#include <vector>

namespace dat {

class Builder;
class Input;
struct Record;
enum class Format : quint32;
enum class RomField;

// Files beyond these are refused: a tag is read whole, and the elements
// open are held.
constexpr int kMaxXmlAttributes = 64;
constexpr int kMaxXmlDepth = 64;
// Markup must end at least this often, which bounds what the reader holds.
constexpr int kMaxXmlRunBytes = 1 << 20;

// An attribute of a start tag: offsets into the input.
struct XmlAttribute {
    int name;
    int nameLength;
    int value; // between the quotes
    int valueLength;
    bool plain; // no reference, no white space but spaces: the bytes are the text
};

// What a format makes of the elements of a well-formed file.
class XmlHandler {
  public:
    virtual ~XmlHandler() = default;
    // An element starts at depth (the root is 1); its content begins at
    // contentStart, just after the start tag. False with *problem stops the
    // file, the problem said at the tag's line.
    virtual bool startElement(const Input& in, QLatin1String name,
                              const std::vector<XmlAttribute>& attributes, int depth,
                              int contentStart, QString* problem) = 0;
    // The element at depth ends; at is where its end tag starts (its start
    // tag's end when it closes itself).
    virtual void endElement(const Input& in, int depth, int at) = 0;
    // The first byte a handler still needs (the content of an element it
    // reads at the element's end); INT_MAX when none.
    virtual int keepFrom() const { return INT_MAX; }
    // The whole file was well-formed: false with *error refuses it all the
    // same (a Logiqx file without <datafile>).
    virtual bool finish(const QString& fileName, QString* error) {
        (void)fileName;
        (void)error;
        return true;
    }
};

// The attribute's value as the index will decode it, for a handler that
// needs it now (a number, a name to compare).
QString xmlAttributeValue(const Input& in, const XmlAttribute& attribute);
// A rom's size, CRC or SHA-1 from an attribute (builder.h's setSize ...).
void setXmlNumber(Record* rom, RomField field, const Input& in, const XmlAttribute& attribute);
// Whether the attribute is called name.
bool xmlAttributeIs(const Input& in, const XmlAttribute& attribute, QLatin1String name);

// Reads the XML from start, just after any byte order mark, into builder,
// with the handler of the format the root element names; *format gets that
// format. False with *error when it is not well-formed or passes a limit
// ("FILE is not a valid DAT file: WHAT (line N)", fileName naming it), its
// format refuses it, or input failed (its error(): "canceled", ...).
bool readXml(Input& input, int start, const QString& fileName, Builder* builder, Format* format,
             QString* error);

} // namespace dat
