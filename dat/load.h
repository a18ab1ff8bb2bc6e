// DATs loading on a thread of their own: a job starts one and goes on with
// the cartridge, and takes the index only when it needs it (the report at
// the end of a dump, or Info's identification by serial).
#pragma once

#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class DatIndex;

class DatLoad {
  public:
    // Starts loading files (through the program's DatLibrary) at once;
    // nothing to do when the list is empty. finished, when given, is called
    // on the loading thread with the problems once the load is done (not
    // when it was abandoned).
    explicit DatLoad(const QStringList& files,
                     std::function<void(const QStringList& problems)> finished = {});
    // Abandons a load still running and waits for its thread.
    ~DatLoad();
    DatLoad(const DatLoad&) = delete;
    DatLoad& operator=(const DatLoad&) = delete;

    // Waits for the load; the index (null when there are no DATs, or none
    // loaded) and one text per file that did not load.
    const DatIndex* index();
    const QStringList& problems();
    // Stops the load early (it gives no index then) and waits for it.
    void abandon();
    // True once the load is over (or there was none): index() does not wait.
    bool finished() const { return done_.load(); }

  private:
    void join();

    std::thread thread_;
    std::atomic<int32_t> cancel_{0};
    std::atomic<bool> done_{false};
    std::shared_ptr<const DatIndex> index_;
    QStringList problems_;
};
