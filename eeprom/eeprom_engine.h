// Reading, writing and probing a cartridge's serial EEPROM over the
// cartridge bus (BusPort), driven by the rows of eeprom_rows.h.
//
// What each operation costs, in round trips to the dumper (a command file
// or a read each): a read sets the address once and then reads on, 8 reads
// and 8 command files a byte; a write sends each page in one command file
// and looks at one ACK a page, then polls for the end of the write cycle
// (one command file and one read a poll) instead of waiting a fixed time.
//
// Nothing here keeps a copy or reads back: the job that writes backs the
// save up first and compares after.
#pragma once

#include "device/bus_port.h"
#include "eeprom/eeprom_rows.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class EepromError {
    None,
    // The wiring needs a write cycle the dumper cannot make (detail names
    // it). Nothing was sent.
    WriteCycleUnsupported,
    // The data to write is not exactly the chip's size, or a read's range
    // passes the chip's end. Nothing was sent.
    WrongSize,
    // The dumper did not take a command file / did not answer a read.
    BusWriteFailed,
    BusReadFailed,
    // The SDA line reads low and clocking does not free it: no chip there
    // as the row wires it, or a short. Nothing was written.
    DataLineStuck,
    // Nothing acknowledged the first byte within the write-cycle time: no
    // chip there as the row wires it. Nothing was written.
    NoAcknowledge,
    // The chip acknowledged the first byte but not a later one (address,
    // the last byte of a page). A write may have changed pages before
    // `address`.
    NotAcknowledged,
    // After a page write the chip never acknowledged again within the
    // write-cycle time: the page at `address` may or may not be written.
    WriteCycleTimeout,
    // The stop check asked to stop; the bus was left idle. A write's pages
    // before `address` are written.
    Stopped,
};

// What an error means, as a sentence fragment ("no EEPROM acknowledged").
const char* eepromErrorText(EepromError error);

struct EepromStatus {
    EepromError error = EepromError::None;
    uint32_t address = 0; // the chip address it concerns (the byte or page)
    uint32_t written = 0; // a write's bytes sent and acknowledged, in whole pages from 0
    std::string detail;   // what a refused wiring needs, what a probe found
    bool ok() const { return error == EepromError::None; }
};

// The whole line a job shows for a failed status: the error's text, the
// address, what was written and the detail.
std::string eepromStatusText(const EepromStatus& status, const EepromSetup& setup);

struct EepromControl {
    // Bytes done of total, after each byte read or page written.
    std::function<void(uint32_t done, uint32_t total)> progress;
    // Asked between bytes (reads) and pages (writes); true stops the
    // operation with EepromError::Stopped.
    std::function<bool()> stopRequested;
    // How long ACK polling waits for a chip's write cycle (datasheets: 1.5
    // to 10 ms) before giving up; at least two polls are made whatever the
    // time.
    std::chrono::milliseconds writeCycleTimeout{100};
};

struct EepromRead {
    EepromStatus status;
    std::vector<uint8_t> bytes; // the chip's bytes, chip.size of them, when status.ok()
};

// The whole chip, from address 0, in one sequential read.
EepromRead readEeprom(BusPort& port, const EepromWiring& wiring, const EepromChip& chip,
                      const EepromControl& control = {});
// length bytes from offset on (offset + length within the chip), in one
// sequential read: the address set once, as for the whole chip. Progress
// counts the range's bytes; bytes holds length of them when status.ok().
// A repeated read of one block costs the block, not the chip.
EepromRead readEepromRange(BusPort& port, const EepromWiring& wiring, const EepromChip& chip,
                           uint32_t offset, uint32_t length, const EepromControl& control = {});

// data (exactly chip.size bytes) into the chip, page by page, each page
// polled to the end of its write cycle.
EepromStatus writeEeprom(BusPort& port, const EepromWiring& wiring, const EepromChip& chip,
                         const std::vector<uint8_t>& data, const EepromControl& control = {});

struct EepromProbe {
    EepromStatus status;
    size_t chosen = 0;   // index into the candidates, when status.ok()
    std::string finding; // what answered, and why that candidate
};

// Which of the candidates is on the cartridge, by reads only: each wiring
// in turn is asked with a read of device 0 (every chip acknowledges it:
// a mode-1 chip acknowledges any first byte) and answers when its SDA-in
// line goes low for the ACK; then, among that wiring's chips, read device
// codes that some of them acknowledge and others not tell them apart. The
// first candidate (in the order given) that fits every answer is chosen.
// Never sends a write's device code, so nothing can be written.
EepromProbe probeEeprom(BusPort& port, const std::vector<EepromSetup>& candidates,
                        const EepromControl& control = {});

// Whether the chip acknowledges a read whose first byte is controlByte, as
// its datasheet says, with the cartridge's A2-A0 pins low: what the probe
// tells chips apart by.
bool eepromAcknowledgesRead(const EepromChip& chip, uint8_t controlByte);
