// Reading the cartridge bus on a thread of its own, so that the dumper
// streams while the script process loads the engine, runs the script and
// asks for the next bytes.
//
// A run reads the bus from one address on, a piece at a time, into a buffer
// that mirrors the bus (buffer[a] is the byte at bus address a), as far as
// it is wanted, and publishes how far it has come. While a piece is in
// flight the run is the dumper's only user: pause() or stop() it before
// anything else goes to the dumper.
#pragma once

#include "device/device_link.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class ReadAhead {
  public:
    // The size of a piece: a script's usual read, and FUSE's largest.
    static constexpr uint32_t kPiece = 128 << 10;

    ~ReadAhead() { stop(); }

    // A new run from `from` (a multiple of the sector size) up to wanted,
    // into bus; the last run ends first. bus holds the whole cartridge bus.
    void start(DeviceLink* link, uint8_t* bus, uint32_t from, uint32_t wanted);
    // Reads on up to end. Below where the run is, it starts no piece more.
    void want(uint32_t end);
    // Lets the piece in flight finish and starts no other until want():
    // the dumper is free then.
    void pause();
    // Ends the run; what it read stays in the buffer.
    void stop();

    // Waits until [from, end) is read or the run can go no further (it has
    // read what is wanted, is paused, or the dumper stopped delivering).
    // Returns the end of what it has read.
    uint32_t waitFor(uint32_t end);

    bool running() const { return thread_.joinable(); }
    // Where the run began, and how far it will have read once its piece in
    // flight is in.
    uint32_t from() const { return from_; }
    uint32_t reach();
    // The end of what it has read.
    uint32_t end();
    // A piece came back short: the run reads no further.
    bool failed();

  private:
    void loop(DeviceLink* link, uint8_t* bus);

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint32_t from_ = 0;
    uint32_t end_ = 0;      // [from_, end_) is read
    uint32_t wanted_ = 0;   // read on up to here
    uint32_t inFlight_ = 0; // bytes of the piece being read, 0 for none
    bool paused_ = false;
    bool failed_ = false; // a piece came back short: the run is over
    bool stopAsked_ = false;
};
