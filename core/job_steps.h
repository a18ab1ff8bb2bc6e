// The steps the cartridge jobs are made of. Each one says its own lines
// through the job's context and returns its outcome; a job runs them in
// order and stops at the first that fails.
#pragma once

#include "core/cartridge_job.h"
#include "core/image_sink.h"
#include "core/runner_client.h"

#include <QCoreApplication>
#include <functional>

// Takes the dumper for the job, unless its hold has it already. With
// waitIfBusy a dumper another job holds is waited for (one line says so),
// until it is free or the job is asked to stop.
enum class TakeDumper {
    Ready,
    NoDevice,     // "Can not found device."
    Busy,         // "The dumper is busy with another job (...)."
    LockFailed,   // "Can not lock the dumper: ..."
    InBootloader, // a dumper left in its bootloader serves no cartridge
};
TakeDumper takeDumper(JobContext& context);

// With --wait: takes the dumper as soon as no other job holds it, saying
// once that it waits. A dumper that does not answer is left to the step
// that needs it, which says why.
void waitForDumper(JobContext& context);

// A job writes the cartridge from the scope's start to its end (a save
// write from its first write to its read-back, and so a flash write): the
// front end holds its ending signals meanwhile and turns them into a stop,
// which waits for the current write; the job then says what state the
// cartridge is left in.
class WritingScope {
  public:
    explicit WritingScope(JobContext& context) : context_(context) { context.writing(true); }
    ~WritingScope() { context_.writing(false); }
    WritingScope(const WritingScope&) = delete;
    WritingScope& operator=(const WritingScope&) = delete;

  private:
    JobContext& context_;
};

// The image a step writes, known to the front end while the scope lasts
// (FamicomThread::temporaryImagePath).
class ImageInProgress {
  public:
    ImageInProgress(JobContext& context, const ImageSink& sink) : context_(context) {
        context.imageInProgress(&sink);
    }
    ~ImageInProgress() { context_.imageInProgress(nullptr); }
    ImageInProgress(const ImageInProgress&) = delete;
    ImageInProgress& operator=(const ImageInProgress&) = delete;

  private:
    JobContext& context_;
};

// A save image's shape as the job's file takes it: size bytes of the bus,
// in the file layout the job says.
inline ImageSink::Shape saveShapeOf(const DumpJob& job, uint32_t size) {
    ImageSink::Shape shape;
    shape.size = size;
    shape.layout = job.saveFileLayout;
    shape.lanes = SaveLanes(job.saveLanes);
    return shape;
}

// One run of the board script in the job runner: a dump into an image, the
// write of a save, or a look at what the script defines.
class ScriptStep : public RunnerListener {
    Q_DECLARE_TR_FUNCTIONS(FamicomThread)
  public:
    // What the step is to the job: it decides what a dumper that stopped
    // answering leaves to do.
    enum class Role {
        Dump,     // an image for a file: the destination is untouched
        KeepRead, // the save kept before a write: nothing written yet
        Write,    // the save RAM may be partly written
        ReadBack, // the save RAM is written, not yet checked
        Inspect,  // no dumper
    };
    enum class Outcome {
        Succeeded,
        Failed,  // the reason is said
        Stopped, // asked to stop: "Canceled." is said unless the stop was the step's own
    };

    // sink takes the image's bytes (nullptr for a write or a look). A stop
    // of the step's own (a required DAT that did not load) is ownStop.
    ScriptStep(JobContext& context, Role role, ImageSink* sink, std::function<bool()> ownStop = {});

    // Runs the script for operation: the job's sizes, script and memory
    // bound, on the dumper the job holds.
    Outcome run(jobwire::JobOperation operation, const DumpJob& job, bool keepRunner);

    // The script began writing (its save_write started).
    bool writeStarted() const { return writeStarted_; }
    // What an inspected script defines (jobwire::ScriptFunction bits).
    uint8_t functions() const { return functions_; }
    // The parts of the image the script declared (image_part), and the save
    // RAM's lanes it states (save_lanes).
    const std::vector<ImagePart>& parts() const { return parts_; }
    SaveWiring wiring() const { return wiring_; }

    // A dump that reads its image again: once the script has succeeded and
    // every byte is in, then is called with the runner's rereads (null when
    // the runner cannot read again without the script), while the runner
    // waits. Not called when the step failed or is stopping.
    void onScriptSucceeded(std::function<void(RunnerRereads*)> then) { then_ = std::move(then); }
    // A run that reads the image again, whole: the runner's start and finish
    // lines are not said again.
    void setQuiet() { quiet_ = true; }
    // The dumper failed during the step (its line is said).
    bool deviceFailed() const { return deviceFailed_; }

    // The runner's own message, as the job says it.
    static QString hostText(jobwire::HostMessage message, const jobwire::DeviceStoppedArgs& args,
                            Role role = Role::Dump);

  private:
    uint8_t* imageSpace(uint32_t length) override;
    void imageBytes(uint32_t length) override;
    void scriptText(const QString& text) override;
    void hostMessage(jobwire::HostMessage message, const jobwire::DeviceStoppedArgs& args) override;
    void writeProgress(uint32_t done, uint32_t total) override;
    void scriptFunctions(uint8_t functions) override;
    bool imageParts(const std::vector<ImagePart>& parts) override;
    void saveWiring(SaveWiring wiring) override;
    void scriptSucceeded(RunnerRereads* rereads) override;
    bool stopAsked() const override;
    bool killAsked() const override;

    JobContext& context_;
    Role role_;
    ImageSink* sink_;
    std::function<bool()> ownStop_;
    bool writeStarted_ = false;
    bool deviceFailed_ = false;
    uint8_t functions_ = 0;
    std::vector<ImagePart> parts_;
    SaveWiring wiring_ = SaveWiring::Unknown;
    std::function<void(RunnerRereads*)> then_;
    bool quiet_ = false;
};

// The texts every cartridge job says in the same words.
struct JobTexts {
    Q_DECLARE_TR_FUNCTIONS(FamicomThread)
  public:
    // "Reading data from ROM to file:" and the file, the launch of a dump.
    static QString readingInto(const QString& file);
    // "The script read N of M bytes."
    static QString readShort(uint32_t done, uint32_t size);
    static QString noMemory(uint32_t size);
    // "Save file error." followed by the path, and the system's reason.
    static void saveFileError(JobContext& context, const QString& path, const QString& reason);
};

// Places a kept copy (the save before a write, a flash's contents before a
// ROM) under the first of nameOf(1), nameOf(2)... that no file has at the
// moment it is created. False, with the file error said, when none can be.
bool placeUnderOwnName(JobContext& context, ImageSink& keep,
                       const std::function<QString(int)>& nameOf, QString* kept);

// How a dump's reads went, for its JSON object's "reads": passes, blocks,
// differed, settled, unstable, rereads (reads/read_agreement.h).
QVariantMap readsFacts(const ReadsSummary& summary);

// A script's words, as shown: control characters escaped (shown_text.h),
// and a line that reads like one of the program's own outcome lines
// (">Success!", "Verdict: good" ...) escaped at its first character, so
// that no script can pass for the program's verdict.
QString shownScriptText(const QString& text);

// Whether a line is one of the program's outcome or verdict lines, the ones
// the CLI's -q still prints.
bool isVerdictLine(const QString& text);
bool isOutcomeLine(const QString& text);
