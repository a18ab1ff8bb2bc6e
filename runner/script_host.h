// The mapper script host: runs a board's Squirrel script for one job, inside
// the script process (script_process.h), which reaches the cartridge only
// through the runner.
//
// Every job gets a fresh VM with Squirrel's built-in functions, its io
// library, the standard error handlers and three natives:
//
//   cpu_read(d, address, length)   appends length bytes read from the bus
//                                  at address to the job's image
//   cpu_peek(d, address)           the value on the bus at address, to the
//                                  script: the word at an even address, the
//                                  byte on D7-D0 at an odd one
//   cpu_write(d, a1, v1, ... a10, v10)   writes up to 10 bus registers in
//                                  one command file
//   save_byte(d, offset)           the byte at offset of the save image a
//                                  save write puts on the cartridge
//   image_part(name, address, size)   declares the next part of a ROM image
//                                  (before the first cpu_read)
//   save_lanes("odd" | "even" | "both")   states the lanes the board's save
//                                  RAM is wired to
//
// and calls cpu_dump(d, size, size) for a ROM, save_dump(d, size, size) for
// save RAM, or save_write(d, size, size) to write save RAM. The natives'
// device work, the bytes and the messages go through a JobRun.
#pragma once

#include "runner/job_wire.h"
#include "runner/squirrel_api.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One job as the natives see it: the image's counters, the save image to
// write, and the runner that does the device work. The image itself never
// passes through here.
class JobRun {
  public:
    virtual ~JobRun() = default;

    int32_t operation = 0;
    std::string scriptPath;    // as the loader opens it
    std::string libraryFolder; // where dofile looks after the script's folder, or empty
    int32_t bytesDone = 0;     // bytes of the image delivered so far
    int32_t bytesExpected = 0; // size of the image
    std::vector<uint8_t> writeImage;
    // A ROM job whose size the script gives: the sum of its parts.
    bool scriptSized = false;
    // The image's parts as the script declares them (image_part), and
    // whether the runner has them: from the first cpu_read of a ROM job on
    // they are fixed.
    std::vector<ImagePart> parts;
    bool partsSettled = false;
    // What save_lanes stated, Unknown until it is called.
    SaveWiring wiring = SaveWiring::Unknown;

    // Failed: the dumper did not do it, and the runner has said so in a line
    // of its own; Refused: the script asked for something wrong.
    enum class Status { Ok, Canceled, Failed, Refused };
    struct ReadResult {
        Status status = Status::Failed;
        int32_t delivered = 0;
        std::string error; // what the script sees when the read failed
    };
    // The bus accesses below carry where the script made them
    // ("board.nut:12"), when the job is traced; else an empty text.
    bool trace = false;

    // Reads length bytes at address onto the end of the image.
    virtual ReadResult busRead(uint32_t address, uint32_t length, const std::string& where) = 0;
    struct PeekResult {
        Status status = Status::Failed;
        uint16_t value = 0;
        std::string error; // what the script sees when the peek failed
    };
    // The value on the bus at address, as the board maps it now.
    virtual PeekResult busPeek(uint32_t address, const std::string& where) = 0;
    // Writes the pairs in one command file.
    virtual Status busWrite(const int32_t* addresses, const int32_t* values, int32_t count,
                            const std::string& where) = 0;
    // Tells the runner the parts of the ROM image, before its first bytes:
    // Refused, with what the script sees in *error, when it will not take
    // them (they do not add up to the job's size).
    virtual Status settleParts(const std::vector<ImagePart>& parts, std::string* error) = 0;
    // Tells the runner the save RAM's lanes the script states.
    virtual void stateWiring(SaveWiring wiring) = 0;
    // A message the script or Squirrel's reports printed.
    virtual void text(const char* utf8) = 0;
    virtual void host(jobwire::HostMessage message) = 0;

    // The error value of the last failure that the runner's own line
    // explains (the device stopped answering, a bus write it did not take,
    // Cancel): when that error reaches the error handler, as raised or
    // thrown on by the script, Squirrel's report of it is left out and the
    // job's reason is the runner's line. Any other error is the script's
    // own and is reported with its place.
    std::optional<std::string> explainedError;
    // The error now being reported is an explained one.
    bool quietReport = false;
    // Where an error raised inside a file that dofile ran was, and the
    // error, kept while that dofile hands the error on: the place the
    // summary names is in the included file, not at the dofile line.
    std::string includeWhere;
    std::string includeError;
    // Why the script failed, in a few words, with where when the engine
    // knows it ("board.nut:12:26: expected ')'", "board.nut:40: bad
    // board"), for a front end that says it in one line; empty when it did
    // not fail.
    std::string failure;
    // Where the last error was raised ("board.nut:40"), kept by the error
    // handler while the stack still shows it; the last compile error's own
    // words, which failure then holds with its place.
    std::string errorWhere;
    std::string compileError;
};

// True when the script was loaded and its job's function was found and
// returned without error. The reason of a failure has been reported through
// the run.
bool run_mapper_script(JobRun* run, const SquirrelApi* engine);

// Loads the script and tells which entry points it defines (ScriptFunction
// bits); 0 with run->failure set when it does not load.
uint8_t inspect_mapper_script(JobRun* run, const SquirrelApi* engine);
