// One ROM of one game as a DAT gives it.
#pragma once

#include <QByteArray>
#include <QString>

struct DatEntry {
    QString game;     // game name
    QString romName;  // rom name in the DAT
    qint64 size = -1; // -1 when the DAT gives none
    quint32 crc = 0;
    bool hasCrc = false;
    QByteArray sha1; // lower-case hex, empty when none
    QString serial;  // as the DAT gives it (the rom's, else the game's), empty when none
    QString datFile; // file name (no folder) of the DAT it came from
};
