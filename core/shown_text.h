// Texts from outside the program (a script's prints, the dumper's label and
// identity, a cartridge header's fields, DAT names) as they are shown: on a
// terminal a control character is a command (set the window title, write
// the clipboard, clear the screen), in the console a broken line. Each one
// but tab and line feed (and a carriage return before one) is shown as its
// escape instead, "\x1b"; the bytes of an image are never touched. Both
// front ends pass every line they show through here: the command line's
// output and its report files, and the console.
#pragma once

#include <QString>

QString shownText(const QString& text);

// The same for a text that must stay on one line (a failure's reason on
// stderr): line feeds are escaped too.
QString shownLine(const QString& text);
