// Databases of known-good dumps in the Logiqx XML format that No-Intro and
// others publish:
//
//   <datafile>
//     <game name="Some Game (Europe)">
//       <rom name="Some Game (Europe).md" size="524288" crc="89abcdef" sha1="..."/>
//     </game>
//   </datafile>
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>

class DatIndex {
  public:
    // Reads one DAT and adds its ROMs. Returns false, adding nothing, when the
    // file cannot be read or is not well-formed; *error then says why.
    bool load(const QString& path, QString* error);

    bool empty() const { return bySha1_.isEmpty() && byCrcSize_.isEmpty(); }

    // The name of the game a dump belongs to: by SHA-1 where the DAT gives
    // one, else by CRC-32 and size. Empty when no entry matches.
    QString match(const QByteArray& sha1Hex, uint32_t crc, qint64 size) const;

    // Every *.dat in the folders, in name order.
    static QStringList findDats(const QStringList& folders);

  private:
    QHash<QByteArray, QString> bySha1_; // lower-case hex
    QHash<QPair<quint32, qint64>, QString> byCrcSize_;
};
