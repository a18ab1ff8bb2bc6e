// The cartridge worker: one dump job at a time, on a thread of its own.
//
// The tab (or the CLI) fills the job fields and starts the thread. The
// worker finds and initialises the dumper, allocates the image buffer, runs
// the board's mapper script over it (script_host.h) and writes the image.
// It reports through three signals: log lines, progress, and exactly one
// error(1 = success, 0 = failure) as the last signal of every job.
#pragma once

#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <cstdint>

class FamicomThread : public QThread {
    Q_OBJECT
  public:
    enum Operation : int32_t { DumpRom = 0, DumpSave = 2 };

    explicit FamicomThread(QObject* parent = nullptr);
    ~FamicomThread() override;

    // Set by canceled() on the GUI thread (or by the CLI's signal handler),
    // read between two native calls of the script on the worker thread.
    std::atomic<int32_t> cancelRequested{0};
    QString outputPath; // destination of the image
    QString scriptPath; // mapper script to run
    int32_t operation = DumpRom;
    int32_t mapperType = 0;        // carried with the job; the script was chosen by it
    uint32_t romSize = 0;          // bytes of a ROM image
    uint32_t saveSize = 0;         // bytes of a save image
    int32_t bytesDone = 0;         // bytes stored in jobBuffer; where the next read lands
    int32_t bytesExpected = 0;     // size of jobBuffer
    bool verifyAfterWrite = false; // carried with the job; no dump step reads it
    uint8_t* jobBuffer = nullptr;  // 4096-aligned and zero-filled; owned by run()
    QStringList datFiles;          // databases of known-good dumps to look a ROM up in

    // Where the desktop program and the CLI look for DAT files by default:
    // "dat" beside the program and in the user's data folder.
    static QStringList defaultDatFiles();

  signals:
    void log(QString text);
    void set_progress(int ile, int max);
    void error(int err);

  public slots:
    void canceled();

  protected:
    void run() override;

  private:
    // One job up to its result; run() then releases the buffer and ends
    // with set_progress(1, 1) and error.
    bool performJob();
    void finish(int err);
    // The checksums of a written image, its DAT match and hints.
    void reportOnImage();
};
