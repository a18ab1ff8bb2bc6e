// Reading a DAT file of any content: the Logiqx XML that No-Intro publishes
// and clrmamepro's text format. The input goes through a real file, named
// like one, so that it takes the same way as a DAT from the dat folder.
#include "fuzz_input.h"
#include "worker/dat_file.h"

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

struct DatPath {
    std::string folder, path;
    DatPath() {
        // Memory-backed where there is one: the file is rewritten every run.
        std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        pattern += "/roduvo-fuzz-dat.XXXXXX";
        if (!mkdtemp(&pattern[0]))
            abort();
        folder = pattern;
        path = folder + "/fuzz.dat";
    }
    ~DatPath() {
        unlink(path.c_str());
        rmdir(folder.c_str());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static DatPath dat;
    FILE* f = fopen(dat.path.c_str(), "wb");
    if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0)
        abort();

    DatIndex index;
    QString error;
    const bool loaded = index.load(QString::fromStdString(dat.path), &error);
    FUZZ_CHECK(loaded || !error.isEmpty());
    FUZZ_CHECK(loaded || index.empty()); // a refused file adds nothing
    index.match(QByteArray("0123456789abcdef0123456789abcdef01234567"), 0x89ABCDEF, 524288);
    return 0;
}
