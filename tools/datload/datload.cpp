// Loads DAT files the way the programs do and prints how many entries they
// give; bench/dat.sh times it. Build-only: not installed.
//
//   build/tools/roduvo-datload FILE...
#include "core/dat_file.h"

#include <cstdio>

int main(int argc, char** argv) {
    DatIndex index;
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        QString problem;
        if (!index.load(QString::fromLocal8Bit(argv[i]), &problem)) {
            fprintf(stderr, "DAT file error: %s\n", problem.toLocal8Bit().constData());
            status = 1;
        }
    }
    printf("%d\n", index.size());
    return status;
}
