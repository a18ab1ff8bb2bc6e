// The trace of a job's bus accesses (jobwire::Job::tracePath): a line for
// every cpu_read, cpu_peek and cpu_write the script made, in order, with
// where in the script it made it:
//
//   board.nut:12: cpu_read 0x000000 131072
//   board.nut:14: cpu_peek 0x0001A4 = 0x003F
//   board.nut:15: cpu_write 0xA130F3 0x0001
//   board.nut:20: cpu_read 0x3FFFF0 100: read crosses the end of the cartridge bus at 0x400000
//
// A write of several pairs is a line a pair; an access that failed ends
// with why. Addresses and values in hex, lengths in bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class TraceFile {
  public:
    ~TraceFile();

    // Starts the trace in path: a file of its own when fresh (an existing
    // one is replaced), else added to. False, with the reason in *error,
    // when it cannot be written.
    bool open(const std::string& path, bool fresh, std::string* error);
    bool isOpen() const { return file_ != nullptr; }

    void read(const std::string& where, uint32_t address, uint32_t length,
              const std::string& failure);
    void peek(const std::string& where, uint32_t address, uint16_t value,
              const std::string& failure);
    void write(const std::string& where, uint32_t address, uint16_t value,
               const std::string& failure);

  private:
    void line(const std::string& where, const char* access, const std::string& failure);

    FILE* file_ = nullptr;
    std::string path_;
};
