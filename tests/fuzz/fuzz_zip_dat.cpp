// Reading a zipped DAT of any content, from memory as the loader reads a
// pipe: libzip's reading of the archive, the choice of its one DAT, the
// limit on what it unpacks, and the lookups, which unpack it again for the
// entries' texts.
#include "dat/index.h"
#include "dat/zip.h"
#include "fuzz_input.h"

#include <QByteArray>
#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    dat::Unzipped out;
    QString error;
    // A small limit: a zip that unpacks to more is refused, whatever it states.
    constexpr qint64 kLimit = 1 << 20;
    if (dat::unzipDat(QString(), bytes, QStringLiteral("fuzz.zip"), QString(), kLimit, nullptr,
                      &out, &error))
        FUZZ_CHECK(out.bytes.size() <= kLimit && !out.member.isEmpty());
    else
        FUZZ_CHECK(!error.isEmpty());

    DatIndex index;
    const bool loaded = index.loadData(bytes, QStringLiteral("fuzz.zip"), &error);
    FUZZ_CHECK(loaded || !error.isEmpty());
    FUZZ_CHECK(loaded || index.empty());
    index.match(QByteArray("0123456789abcdef0123456789abcdef01234567"), 0x89ABCDEF, 524288);
    for (const DatEntry& entry : index.entriesForSerial(QStringLiteral("GM 00001009-00")))
        FUZZ_CHECK(serialsMatch(QStringLiteral("GM 00001009-00"), entry.serial));
    return 0;
}
