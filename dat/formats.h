// The kinds of file the index reads, one row each. A new format is its
// reader and one row here: the index tells a file's kind by its first bytes
// (and, for XML, by its root element), reads it with the row's reader, and
// decodes the texts it keeps the way the row's syntax says.
#pragma once

#include <QString>

namespace dat {

class Builder;
class Input;
class XmlHandler;

// Kept in the cache of indexes: never renumber a format.
enum class Format : quint32 {
    Logiqx = 1,       // Logiqx XML, as No-Intro publishes it
    Clrmamepro = 2,   // clrmamepro text
    SoftwareList = 3, // MAME's software lists (hash/*.xml)
    Zip = 4,          // a zip holding one DAT of another kind; never a table's format
};

// How a file of the format begins, and how its texts are written.
enum class Syntax {
    Xml,        // '<' after any byte order mark and white space
    Clrmamepro, // a word, then '('
    Zip,        // "PK\3\4": a container, read again inside
};

struct FormatRow {
    Format format;
    const char* name; // as errors and the tools say it
    Syntax syntax;
    // Xml: the root elements that make a file of this format, separated by
    // spaces; nullptr for the one row that takes every other root.
    const char* xmlRoots;
    // Xml: the reader of the elements (the scanner checks the syntax).
    XmlHandler* (*makeXmlHandler)(Builder* builder);
    // Clrmamepro: the reader of the whole text from start, just after any
    // byte order mark. False with *error ("FILE is not a valid DAT file:
    // WHAT (line N)", fileName naming it) or the input's error.
    bool (*readText)(Input& input, int start, const QString& fileName, Builder* builder,
                     QString* error);
};

extern const FormatRow kFormats[];
extern const int kFormatCount;

// The row of a format; nullptr for a number that names none (a cache file
// from elsewhere).
const FormatRow* formatRow(Format format);
// The XML row whose roots name this root element, else the row that takes
// every other root.
const FormatRow& xmlFormatForRoot(QLatin1String root);

} // namespace dat
