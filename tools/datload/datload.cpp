// Loads DAT files the way the programs do, with their cache of indexes, and
// prints how many entries they give; bench/dat.sh times it. Build-only: not
// installed.
//
//   build/tools/roduvo-datload [--stats] FILE...
//
// --stats adds, on stderr, how many files came from the cache and the bytes
// the index keeps. The cache is the programs' (XDG_CACHE_HOME moves it).
#include "dat/index.h"
#include "product_facts.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // The programs' names: their cache of indexes.
    QCoreApplication::setOrganizationName(QString::fromUtf8(product::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromUtf8(product::kApplicationName));
    bool stats = false;
    QStringList files;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--stats") == 0)
            stats = true;
        else
            files << QString::fromLocal8Bit(argv[i]);
    }
    QStringList problems;
    const std::shared_ptr<const DatIndex> index = DatLibrary::shared().index(files, &problems);
    for (const QString& problem : problems)
        fprintf(stderr, "DAT file error: %s\n", problem.toLocal8Bit().constData());
    printf("%d\n", index->size());
    if (stats)
        fprintf(stderr, "from cache: %d of %d files, kept: %lld bytes, %.1f bytes per entry\n",
                index->filesFromCache(), int(files.size()), qlonglong(index->memoryBytes()),
                index->empty() ? 0.0 : double(index->memoryBytes()) / index->size());
    return problems.isEmpty() ? 0 : 1;
}
