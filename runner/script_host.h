// The mapper script host: runs a board's Squirrel script for one job, inside
// the job runner.
//
// Every job gets a fresh VM with the base and io libraries, the standard
// error handlers and two natives:
//
//   cpu_read(d, address, length)   appends length bytes read from the bus
//                                  at address to the job's image
//   cpu_write(d, a1, v1, ... a10, v10)   writes up to 10 bus registers in
//                                  one command file
//
// and calls cpu_dump(d, size, size) for a ROM or save_dump(d, size, size)
// for save RAM. The bytes, the messages and the result go to the program
// that started the runner through a JobRun.
#pragma once

#include "device/device_link.h"
#include "runner/job_wire.h"
#include "runner/squirrel_api.h"

#include <cstddef>
#include <cstdint>
#include <string>

// One job as the natives see it: the image's counters and where its bytes
// and messages go. The image itself lives in the parent; here only its
// counters are kept, so a script can never write past it.
class JobRun {
  public:
    virtual ~JobRun() = default;

    int32_t operation = 0;
    std::string scriptPath;
    DeviceLink* link = nullptr; // the dumper, initialised: the natives reach it through its hooks
    int32_t bytesDone = 0;      // bytes of the image delivered so far
    int32_t bytesExpected = 0;  // size of the image

    // A message the script or Squirrel's reports printed.
    virtual void text(const char* utf8) = 0;
    virtual void host(jobwire::HostMessage message,
                      const jobwire::DeviceStoppedArgs& args = {}) = 0;
    // Bytes a cpu_read delivered, appended to the image.
    virtual void data(const uint8_t* bytes, size_t length) = 0;
    // Whether the parent asked the job to stop (checked between natives).
    virtual bool stopRequested() = 0;

    // Set once the job has met a failure that its own line explains (the
    // device stopped answering, Cancel): Squirrel's report of the error
    // that follows is left out.
    bool explained = false;
    // Why the script failed, in a few words (its error value), for a front
    // end that says it in one line; empty when it did not.
    std::string failure;

    // Bytes read from bus address 0 before the script ran, while the engine
    // was loading: the board scripts of ROM dumps begin there. They are the
    // beginning of the first read that reaches the device when it starts at
    // address 0; a read elsewhere or a bus write (the board may change)
    // drops them first.
    const uint8_t* readAhead = nullptr;
    size_t readAheadLength = 0;
};

// True when the script was loaded and its dump function was found and
// returned without error (and no stop was asked for). The reason of a
// failure has been reported through the run.
bool run_mapper_script(JobRun* run, const SquirrelApi* engine);
