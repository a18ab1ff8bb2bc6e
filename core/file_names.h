// Names for the files a dump is saved to.
#pragma once

#include <QString>
#include <QStringList>

// A file name proposed from what is known of the cartridge. candidates, best
// first, are for example the DAT name, the database title, the header's
// overseas title and its domestic title. The first one that leaves a name is
// used, with runs of white space made one space, the characters Windows or
// Linux refuse in a file name (<>:"/\|?* and control characters) made '_',
// and trailing dots and spaces removed; a name Windows reserves for a device
// (CON, NUL, COM1 ..., also before a dot) gets a '_' after the device name.
// Leading dots and spaces go (a name that begins with a dot is hidden), and a
// name longer than kMaxBaseNameBytes in UTF-8 is cut to it, so that with an
// extension and the temporary name written first it fits the 255 bytes of
// a file name. A candidate with no letter or digit, or with a character
// that did not decode (U+FFFD: a header of bytes that are no text), names
// nothing. Empty when no candidate leaves a name.
QString proposedBaseName(const QStringList& candidates);

// A file name's 255 bytes, less the 8 the temporary file adds, an extension
// (".srm") and the " (suspect 9)" that a suspect dump beside a kept file
// takes.
constexpr int kMaxBaseNameBytes = 230;

// name, with ext (".md", ".srm"; the dot may be left out) appended when the
// file part of name has no extension: the name a user typed into a save
// dialog. An extension is what follows the last dot when that is letters
// and digits with at least one letter, so "Sonic (Rev 1.1)", "Dr. Robotnik"
// and "Game v1.1" have none. A leading dot starts no extension (".backup" is
// a hidden file's name), and a trailing dot is taken as the start of ext.
// An empty name stays empty.
QString withExtension(const QString& name, const QString& ext);
