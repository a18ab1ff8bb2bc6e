// Reading a MAME software list of any content: the input is the inside of a
// <softwarelist> root, so that nearly every input reaches the list's reader
// rather than stopping at the root; then the lookups, which decode the
// entries' texts (descriptions are element texts), and the serial rule on a
// serial text from the input.
#include "dat/index.h"
#include "dat/serial.h"
#include "fuzz_input.h"

#include <QByteArray>
#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray inside(reinterpret_cast<const char*>(data), int(size));
    DatIndex index;
    QString error;
    const bool loaded =
        index.loadData(QByteArray("<softwarelist>") + inside + QByteArray("</softwarelist>"),
                       QStringLiteral("fuzz.xml"), &error);
    FUZZ_CHECK(loaded || !error.isEmpty());
    FUZZ_CHECK(loaded || index.empty());
    index.match(QByteArray("6ddb7de1e17e7f6cdb88927bd906352030daa194"), 0xf9394e97, 524288);
    for (const char* header : {"GM MK-1009 -00", "GM MK-1058 -00"})
        for (const DatEntry& entry : index.entriesForSerial(QString::fromLatin1(header)))
            FUZZ_CHECK(serialsMatch(QString::fromLatin1(header), entry.serial));
    // A serial text as a list gives: every number it is found under is one
    // its parts give.
    const QString serial = QString::fromUtf8(inside.left(64));
    for (const QString& part : dat::listedSerials(serial))
        if (serialsMatch(part, part))
            FUZZ_CHECK(serialsMatch(part, serial));
    return 0;
}
