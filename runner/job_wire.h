// What the job runner and the program that started it say to each other.
//
// A mapper script runs in a child process (roduvo-job-runner), so that a
// script that loops, recurses without end or crashes the Squirrel library
// takes nothing with it. The parent sends a job on the child's stdin and,
// at most, one stop request after it; the child answers on its fd 3 with
// frames, the last of a job being its EndFrame. After a job that succeeded
// the child takes the next one, on the same dumper, until its stdin ends:
//
//   byte 0      kind (Frame below)
//   bytes 1..4  payload length, little-endian
//   bytes 5..   payload
//
// The child never sends a frame larger than the job's image (data) or
// kMaxTextFrame (texts); the parent treats anything else as a broken runner.
//
// A dump that asked for re-reads (Job::rereads) goes on after its script:
//
//   child   ReplayFrame     the script succeeded; whether its reads can be
//                           made again without it (one byte)
//   parent  RereadFrame     ranges of the image to read again
//   child   BlockFrame      one per range, in order
//   ...                     (more RereadFrames, each answered in full)
//   parent  FinishFrame     no more: the child puts the board back as the
//                           script left it and sends its EndFrame
//
// A stop is honoured between two blocks. A job that is not replayable is
// finished at once; the program runs the script again instead.
#pragma once

#include "cartridge/boards.h"
#include "cartridge/limits.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jobwire {

constexpr int kJobFd = 0;    // the child's stdin: the job, then a stop request
constexpr int kReportFd = 3; // the child's frames to the parent
constexpr size_t kHeaderSize = 5;
constexpr uint32_t kMaxTextFrame = 64 * 1024;
constexpr uint32_t kMaxJobFrame = 1024 * 1024;

enum Frame : uint8_t {
    // parent -> child
    JobFrame = 'J',
    StopFrame = 'S',
    RereadFrame = 'Q', // ranges of the image to read again: encodeRanges
    FinishFrame = 'X', // no more ranges
    // child -> parent
    TextFrame = 'T',      // a message of the script or of Squirrel's reports, UTF-8
    HostFrame = 'H',      // one of the host's own messages (HostMessage), translated by the parent
    DataFrame = 'D',      // bytes a cpu_read delivered, appended to the image
    EndFrame = 'E',       // the job's result: 1 success, 0 failure; then why it failed, UTF-8
    NoMemoryFrame = 'O',  // the script ran out of memory
    ProgressFrame = 'G',  // a save write's progress: bytes done, bytes in all (two u32)
    FunctionsFrame = 'F', // what an inspected script defines (ScriptFunction bits, one byte)
    CrashFrame = 'C',     // the script crashed: the signal (one byte); the job ends with it
    // The parts of the ROM image, as the script declared them (image_part),
    // before its first bytes: encodeParts. A job of the script's size takes
    // its size from them.
    PartsFrame = 'P',
    // The lanes the board's save RAM is wired to, as the script states them
    // (save_lanes): one byte, a SaveWiring other than Unknown.
    WiringFrame = 'L',
    // After the script of a job with rereads: 1 when its reads can be made
    // again by the runner alone (every bus write it made set a board
    // register whose last value is all that counts), else 0.
    ReplayFrame = 'R',
    // The bytes of one range asked for again: its image offset (u32), then
    // the bytes.
    BlockFrame = 'B',
};

// What a job asks of the runner: the one list of operations, which the
// program's jobs name too (FamicomThread::Operation). Any other value is
// refused ("Unknow operate!").
enum JobOperation : int32_t {
    DumpRom = 0,   // cpu_dump: the ROM image
    DumpSave = 2,  // save_dump: the save RAM image
    WriteSave = 4, // save_write: the job's image onto the save RAM
    Inspect = 5,   // load the script and say which entry points it defines; no device
};

// The entry points a script may define, as FunctionsFrame reports them.
enum ScriptFunction : uint8_t {
    HasCpuDump = 1,
    HasSaveDump = 2,
    HasSaveWrite = 4,
};

// The host's own messages; the parent owns their texts and translations.
enum HostMessage : uint8_t {
    NoDevice = 1,     // "Can not found device."
    InitError,        // "Initialize device error."
    UnknownOperation, // "Unknow operate!"
    ScriptError,      // "dump core script error\n"
    StartRom,         // "Start dump rom..."
    FinishRom,        // "Dump rom finish."
    StartSave,        // "Start dump save..."
    FinishSave,       // "Dump save finish."
    DeviceStopped,    // the dumper stopped answering: address, delivered, asked
    BusWriteFailed,   // a cpu_write's command file could not be written
    StartWrite,       // "Start write save..."
    FinishWrite,      // "Write save finish."
    OutputCut,        // the script printed too much: the rest of its output is dropped
    NotConfined,      // the script runs with less protection: what is missing, UTF-8
    DumperGone,       // the dumper went away (its drive's folder, UTF-8): nothing more reaches it
    LastHostMessage = DumperGone
};

// Bus addresses [begin, end).
struct BusRange {
    uint32_t begin = 0;
    uint32_t end = 0;
    bool operator==(const BusRange& o) const { return begin == o.begin && end == o.end; }
};

struct Job {
    int32_t operation = 0; // a JobOperation; any other value is refused
    // DumpRom: the image's size; 0 leaves it to the script, whose parts
    // (image_part) then add up to it.
    uint32_t romSize = 0;
    uint32_t saveSize = 0;
    uint64_t memoryLimit = 0; // bytes of address space, 0 for no limit
    std::string scriptPath;   // as the platform's file calls take it
    // The shipped scripts' library (mapper/lib/), where a script's dofile
    // looks after its own folder; empty for none. The script may read it.
    std::string libraryFolder;
    // A file that takes a line for every cpu_read, cpu_peek and cpu_write of
    // the script, with where in the script it was made; empty: no trace.
    // traceFresh replaces what the file holds (the first step of a job that
    // is traced); otherwise the lines are added to it (the job's later
    // steps).
    std::string tracePath;
    bool traceFresh = true;
    std::vector<std::string> driveFolders; // the drives to search; empty: the usual search
    // The program that sends the job has initialised the dumper in this
    // session already (its Info read the header): no init command is sent.
    bool deviceInitialised = false;
    // WriteSave: the image to write, in the bus layout (offset from 0x200000).
    std::vector<uint8_t> writeImage;
    // Registers the board's row declares beyond the /TIME range, which the
    // script may write in every job (runner/write_policy.h); none for the
    // boards of today.
    std::vector<BusRange> boardRegisters;
    // DumpRom, DumpSave: after the script, offer to read ranges of the image
    // again (the frames above).
    bool rereads = false;
};
// Declared registers a job may carry at most.
constexpr uint32_t kMaxBoardRegisters = 16;

// A range of a job's image: its offset and length in bytes.
struct ImageRange {
    uint32_t offset = 0;
    uint32_t length = 0;
    bool operator==(const ImageRange& o) const { return offset == o.offset && length == o.length; }
};
// Ranges one RereadFrame asks for at most: every 4 KB block of the largest
// image.
constexpr uint32_t kMaxRereadRanges = kLargestRomImage / 4096;
// The longest range: what a BlockFrame carries at most, besides its offset.
constexpr uint32_t kMaxRereadRange = 1024 * 1024;

// Ranges as a RereadFrame carries them: a count, then offset and length of
// each. decodeRanges is false for anything else, and for a range that is
// empty, longer than kMaxRereadRange or past imageSize.
std::vector<uint8_t> encodeRanges(const std::vector<ImageRange>& ranges);
bool decodeRanges(const uint8_t* payload, size_t length, uint32_t imageSize,
                  std::vector<ImageRange>* ranges);

// A job as the payload of a JobFrame, and back. decodeJob is false for a
// payload that is not exactly one well-formed job.
std::vector<uint8_t> encodeJob(const Job& job);
bool decodeJob(const uint8_t* payload, size_t length, Job* job);

// The parts of an image as a PartsFrame (and the script process's message)
// carries them: a count, then name, address and size of each. decodeParts
// is false for anything else, and for parts no script may declare
// (imagePartsProblem).
std::vector<uint8_t> encodeParts(const std::vector<ImagePart>& parts);
bool decodeParts(const uint8_t* payload, size_t length, std::vector<ImagePart>* parts);

// The 5-byte header of a frame.
void putHeader(uint8_t* header, Frame kind, uint32_t length);
Frame headerKind(const uint8_t* header);
uint32_t headerLength(const uint8_t* header);

// A DeviceStopped message's three numbers, or a NotConfined or DumperGone
// message's text.
struct DeviceStoppedArgs {
    uint32_t address = 0;
    uint32_t delivered = 0;
    uint32_t asked = 0;
    std::string text;
};
std::vector<uint8_t> encodeHostMessage(HostMessage message, const DeviceStoppedArgs& args = {});
bool decodeHostMessage(const uint8_t* payload, size_t length, HostMessage* message,
                       DeviceStoppedArgs* args);

// The bytes of a job's image that the runner may be sent at most: the
// largest save.
constexpr uint32_t kMaxWriteImage = kLargestSave;

} // namespace jobwire
