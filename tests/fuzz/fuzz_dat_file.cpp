// Reading a DAT of any content: the Logiqx XML that No-Intro publishes and
// clrmamepro's text format, from memory, as the loader reads a file's bytes,
// then the lookups, which read the entries' texts back from those bytes.
#include "dat/index.h"
#include "fuzz_input.h"

#include <QByteArray>
#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DatIndex index;
    QString error;
    const bool loaded = index.loadData(QByteArray(reinterpret_cast<const char*>(data), int(size)),
                                       QStringLiteral("fuzz.dat"), &error);
    FUZZ_CHECK(loaded || !error.isEmpty());
    FUZZ_CHECK(loaded || index.empty()); // a refused file adds nothing
    index.match(QByteArray("0123456789abcdef0123456789abcdef01234567"), 0x89ABCDEF, 524288);
    for (const DatEntry& entry : index.entriesForSerial(QStringLiteral("GM 00001009-00")))
        FUZZ_CHECK(serialsMatch(QStringLiteral("GM 00001009-00"), entry.serial));
    return 0;
}
