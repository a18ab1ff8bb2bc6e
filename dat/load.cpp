#include "dat/load.h"

#include "dat/index.h"

DatLoad::DatLoad(const QStringList& files,
                 std::function<void(const QStringList& problems)> finished) {
    if (files.isEmpty()) {
        done_ = true;
        return;
    }
    thread_ = std::thread([this, files, finished = std::move(finished)] {
        QStringList problems;
        std::shared_ptr<const DatIndex> index =
            DatLibrary::shared().index(files, &problems, &cancel_);
        if (!cancel_.load()) {
            index_ = std::move(index);
            problems_ = problems;
            if (finished)
                finished(problems);
        }
        done_ = true;
    });
}

DatLoad::~DatLoad() {
    abandon();
}

void DatLoad::join() {
    if (thread_.joinable())
        thread_.join();
}

const DatIndex* DatLoad::index() {
    join();
    return index_.get();
}

const QStringList& DatLoad::problems() {
    join();
    return problems_;
}

void DatLoad::abandon() {
    cancel_ = 1;
    join();
}
