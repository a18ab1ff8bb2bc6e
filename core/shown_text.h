// Texts from outside the program (a script's prints, the dumper's label and
// identity, a cartridge header's fields, DAT names) as they are shown: on a
// terminal a control character is a command (set the window title, write
// the clipboard, clear the screen), in the console a broken line. Each one
// but tab and line feed is shown as its escape instead, "\x1b"; the bytes
// of an image are never touched.
#pragma once

#include <QString>

QString shownText(const QString& text);
