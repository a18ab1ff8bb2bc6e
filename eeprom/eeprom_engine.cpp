#include "eeprom/eeprom_engine.h"

#include "eeprom/i2c_bus.h"

#include <algorithm>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kDeviceCode = 0xA0; // 1010 in the top four bits
constexpr uint8_t kRead = 1, kWrite = 0;

// Word-address bits above the first eight that a mode-2 chip takes in its
// device code's A2-A0 (24C04: one, 24C08: two, 24C16: three).
uint8_t pageBitsMask(const EepromChip& chip) {
    return chip.size > 256 ? uint8_t(chip.size / 256 - 1) : 0;
}

uint8_t controlByte(const EepromChip& chip, uint32_t address, uint8_t readWrite) {
    switch (chip.mode) {
    case EepromMode::Mode1:
        return uint8_t((address & 0x7F) << 1 | readWrite);
    case EepromMode::Mode2:
        return uint8_t(kDeviceCode | ((address >> 8) & pageBitsMask(chip)) << 1 | readWrite);
    case EepromMode::Mode3:
        return uint8_t(kDeviceCode | readWrite);
    }
    return 0;
}

// The word-address bytes after the control byte, high first.
std::vector<uint8_t> addressBytes(const EepromChip& chip, uint32_t address) {
    switch (chip.mode) {
    case EepromMode::Mode1:
        return {};
    case EepromMode::Mode2:
        return {uint8_t(address)};
    case EepromMode::Mode3:
        return {uint8_t(address >> 8), uint8_t(address)};
    }
    return {};
}

std::string hex(uint32_t value, int digits) {
    char text[16];
    snprintf(text, sizeof text, "0x%0*X", digits, unsigned(value));
    return text;
}

std::string sdaInText(const EepromWiring& wiring) {
    return "SDA read at " + hex(wiring.sdaInAddress, 6) + ", D" + std::to_string(wiring.sdaInBit);
}

EepromStatus failure(EepromError error, uint32_t address = 0, uint32_t written = 0,
                     std::string detail = "") {
    EepromStatus status;
    status.error = error;
    status.address = address;
    status.written = written;
    status.detail = std::move(detail);
    return status;
}

EepromStatus busFailure(const I2cBus& bus, uint32_t address, uint32_t written) {
    return failure(bus.failedOnRead() ? EepromError::BusReadFailed : EepromError::BusWriteFailed,
                   address, written);
}

// The board as it was: the ROM shown again where the EEPROM was, and
// everything held back sent.
bool finish(I2cBus& bus, const EepromWiring& wiring) {
    if (wiring.hasBankSwitch)
        bus.boardWrite(wiring.romBack);
    return bus.flush();
}

bool stopRequested(const EepromControl& control) {
    return control.stopRequested && control.stopRequested();
}

void report(const EepromControl& control, uint32_t done, uint32_t total) {
    if (control.progress)
        control.progress(done, total);
}

enum class Poll { Acknowledged, NotAcknowledged, BusFailed };

// START and the byte until the chip acknowledges it: a chip in its write
// cycle does not, so this is how the end of one is seen. Gives up once
// timeout has passed and two polls at least were made. Leaves SCL low after
// the ACK clock; after NotAcknowledged the caller sends STOP.
Poll poll(I2cBus& bus, uint8_t byte, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (int polls = 1;; ++polls) {
        bus.start();
        const bool acknowledged = bus.sendByteAcknowledged(byte);
        if (!bus.ok())
            return Poll::BusFailed;
        if (acknowledged)
            return Poll::Acknowledged;
        if (polls >= 2 && Clock::now() >= deadline)
            return Poll::NotAcknowledged;
    }
}

// Refusals that need no bus at all.
EepromStatus refusal(const EepromWiring& wiring) {
    const std::string need = eepromWiringNeed(wiring);
    if (need.empty())
        return {};
    return failure(EepromError::WriteCycleUnsupported, 0, 0,
                   std::string("the ") + wiring.name + " board needs " + need +
                       ", which the dumper cannot make");
}

// Brings the bus to idle; DataLineStuck when SDA will not go high.
EepromStatus begin(I2cBus& bus, const EepromWiring& wiring) {
    if (wiring.hasBankSwitch)
        bus.boardWrite(wiring.eepromIn);
    if (bus.recover())
        return {};
    if (!bus.ok())
        return busFailure(bus, 0, 0);
    finish(bus, wiring);
    return failure(EepromError::DataLineStuck, 0, 0, sdaInText(wiring));
}

} // namespace

const char* eepromErrorText(EepromError error) {
    switch (error) {
    case EepromError::None:
        return "done";
    case EepromError::WriteCycleUnsupported:
        return "the dumper cannot make a write cycle this board needs";
    case EepromError::WrongSize:
        return "the data is not the chip's size";
    case EepromError::BusWriteFailed:
        return "the dumper did not take a bus write";
    case EepromError::BusReadFailed:
        return "the dumper did not answer a bus read";
    case EepromError::DataLineStuck:
        return "the EEPROM's data line stays low";
    case EepromError::NoAcknowledge:
        return "no EEPROM acknowledged";
    case EepromError::NotAcknowledged:
        return "the EEPROM stopped acknowledging";
    case EepromError::WriteCycleTimeout:
        return "the EEPROM's write cycle did not end";
    case EepromError::Stopped:
        return "stopped";
    }
    return "unknown error";
}

std::string eepromStatusText(const EepromStatus& status, const EepromSetup& setup) {
    const std::string name = eepromSetupName(setup);
    // The refusal's detail says it all, and names the board.
    if (status.error == EepromError::WriteCycleUnsupported && !status.detail.empty())
        return status.detail;
    std::string text = eepromErrorText(status.error);
    switch (status.error) {
    case EepromError::None:
    case EepromError::WriteCycleUnsupported:
    case EepromError::WrongSize:
        break;
    case EepromError::DataLineStuck:
    case EepromError::NoAcknowledge:
        text += " on " + name + " (" + sdaInText(*setup.wiring) + "): nothing was written";
        break;
    case EepromError::BusWriteFailed:
    case EepromError::BusReadFailed:
    case EepromError::NotAcknowledged:
    case EepromError::WriteCycleTimeout:
    case EepromError::Stopped:
        text += " at " + hex(status.address, 4) + " of the " + setup.chip->name;
        if (status.written)
            text += "; bytes 0x0000.." + hex(status.written - 1, 4) + " are written";
        break;
    }
    if (!status.detail.empty())
        text += ": " + status.detail;
    return text;
}

EepromRead readEeprom(BusPort& port, const EepromWiring& wiring, const EepromChip& chip,
                      const EepromControl& control) {
    return readEepromRange(port, wiring, chip, 0, chip.size, control);
}

EepromRead readEepromRange(BusPort& port, const EepromWiring& wiring, const EepromChip& chip,
                           uint32_t offset, uint32_t length, const EepromControl& control) {
    EepromRead result;
    if ((result.status = refusal(wiring)).error != EepromError::None)
        return result;
    if (offset > chip.size || length > chip.size - offset || length == 0) {
        result.status = failure(EepromError::WrongSize, offset, 0,
                                std::to_string(length) + " bytes from " + hex(offset, 4) +
                                    " of the " + chip.name + "'s " + std::to_string(chip.size));
        return result;
    }
    I2cBus bus(port, wiring);
    if ((result.status = begin(bus, wiring)).error != EepromError::None)
        return result;

    // The address once: mode 1 names it in the read's own first byte; the
    // others take it in a write that sends no data, then a repeated START
    // turns to reading.
    const uint8_t first = chip.mode == EepromMode::Mode1 ? controlByte(chip, offset, kRead)
                                                         : controlByte(chip, offset, kWrite);
    const Poll answer = poll(bus, first, control.writeCycleTimeout);
    if (answer != Poll::Acknowledged) {
        if (answer == Poll::BusFailed) {
            result.status = busFailure(bus, offset, 0);
            return result;
        }
        bus.stop();
        result.status =
            finish(bus, wiring) ? failure(EepromError::NoAcknowledge) : busFailure(bus, offset, 0);
        return result;
    }
    if (chip.mode != EepromMode::Mode1) {
        // Every ACK of the address is looked at: a chip that missed one
        // would answer the read from wherever its counter stands.
        bool acknowledged = true;
        for (uint8_t byte : addressBytes(chip, offset))
            acknowledged = acknowledged && bus.sendByteAcknowledged(byte);
        if (acknowledged) {
            bus.start();
            acknowledged = bus.sendByteAcknowledged(controlByte(chip, offset, kRead));
        }
        if (!bus.ok()) {
            result.status = busFailure(bus, offset, 0);
            return result;
        }
        if (!acknowledged) {
            bus.start(); // abandons the address write
            bus.stop();
            result.status = finish(bus, wiring) ? failure(EepromError::NotAcknowledged, offset)
                                                : busFailure(bus, offset, 0);
            return result;
        }
    }

    result.bytes.reserve(length);
    for (uint32_t done = 0; done < length; ++done) {
        const uint32_t address = offset + done;
        if (done > 0 && stopRequested(control)) {
            // The chip sends on after an ACK: let that byte go with a NACK.
            bus.skipByte();
            bus.stop();
            result.status = finish(bus, wiring) ? failure(EepromError::Stopped, address)
                                                : busFailure(bus, address, 0);
            result.bytes.clear();
            return result;
        }
        const uint8_t byte = bus.receiveByte(done + 1 < length);
        if (!bus.ok()) {
            result.status = busFailure(bus, address, 0);
            result.bytes.clear();
            return result;
        }
        result.bytes.push_back(byte);
        report(control, done + 1, length);
    }
    bus.stop();
    if (!finish(bus, wiring)) {
        result.status = busFailure(bus, offset + length, 0);
        result.bytes.clear();
    }
    return result;
}

EepromStatus writeEeprom(BusPort& port, const EepromWiring& wiring, const EepromChip& chip,
                         const std::vector<uint8_t>& data, const EepromControl& control) {
    EepromStatus status = refusal(wiring);
    if (!status.ok())
        return status;
    if (data.size() != chip.size)
        return failure(EepromError::WrongSize, 0, 0,
                       std::to_string(data.size()) + " bytes for the " + chip.name + "'s " +
                           std::to_string(chip.size));
    I2cBus bus(port, wiring);
    if (!(status = begin(bus, wiring)).ok())
        return status;

    uint32_t committed = 0; // pages whose write cycle has ended
    uint32_t previous = 0;  // the page written last, when there is one
    const auto endWith = [&](EepromStatus outcome) {
        return finish(bus, wiring) ? outcome : busFailure(bus, outcome.address, committed);
    };
    for (uint32_t address = 0;; address += chip.pageSize) {
        const bool done = address >= chip.size;
        // The next page's own first byte is the poll: once it is
        // acknowledged the last page is in, and the chip listens already.
        const uint8_t first = controlByte(chip, done ? 0 : address, kWrite);
        const Poll answer = poll(bus, first, control.writeCycleTimeout);
        if (answer == Poll::BusFailed)
            return busFailure(bus, address == 0 ? 0 : previous, committed);
        if (answer == Poll::NotAcknowledged) {
            bus.stop();
            return endWith(address == 0
                               ? failure(EepromError::NoAcknowledge)
                               : failure(EepromError::WriteCycleTimeout, previous, committed));
        }
        committed = std::min(address, chip.size);
        if (done || stopRequested(control)) {
            // A STOP straight after the first byte writes nothing.
            bus.stop();
            return endWith(done ? EepromStatus{}
                                : failure(EepromError::Stopped, address, committed));
        }
        // Only the page's last ACK is looked at: a chip that missed a byte
        // stops listening until the next START, so that ACK is missing too.
        for (uint8_t byte : addressBytes(chip, address))
            bus.sendByte(byte);
        const uint32_t end = std::min(address + chip.pageSize, chip.size);
        for (uint32_t at = address; at + 1 < end; ++at)
            bus.sendByte(data[at]);
        const bool acknowledged = bus.sendByteAcknowledged(data[end - 1]);
        if (!bus.ok())
            return busFailure(bus, address, committed);
        if (!acknowledged) {
            // START before STOP: the page is abandoned, not written.
            bus.start();
            bus.stop();
            return endWith(failure(EepromError::NotAcknowledged, address, committed));
        }
        bus.stop(); // the chip writes the page now
        previous = address;
        report(control, end, chip.size);
    }
}

bool eepromAcknowledgesRead(const EepromChip& chip, uint8_t controlByte) {
    switch (chip.mode) {
    case EepromMode::Mode1:
        return true;
    case EepromMode::Mode2: {
        // A2-A0 that are pins (not page bits) must match the board's, low.
        const uint8_t pins = uint8_t(~pageBitsMask(chip) & 0x07);
        return (controlByte & 0xF0) == kDeviceCode && ((controlByte >> 1) & pins) == 0;
    }
    case EepromMode::Mode3:
        return (controlByte & 0xFE) == kDeviceCode;
    }
    return false;
}

namespace {

// A read's first byte, and whatever the chip sends after it let go: the
// chip is left waiting for START. True when it acknowledged.
bool askRead(I2cBus& bus, uint8_t byte) {
    bus.start();
    const bool acknowledged = bus.sendByteAcknowledged(byte);
    bus.skipByte();
    bus.stop();
    return acknowledged;
}

} // namespace

EepromProbe probeEeprom(BusPort& port, const std::vector<EepromSetup>& candidates,
                        const EepromControl& control) {
    EepromProbe result;
    std::vector<const EepromWiring*> wirings;
    std::string refused;
    for (const EepromSetup& setup : candidates) {
        if (!eepromWiringNeed(*setup.wiring).empty()) {
            if (refused.empty())
                refused = refusal(*setup.wiring).detail;
            continue;
        }
        if (std::find(wirings.begin(), wirings.end(), setup.wiring) == wirings.end())
            wirings.push_back(setup.wiring);
    }
    if (wirings.empty()) {
        result.status = candidates.empty()
                            ? failure(EepromError::NoAcknowledge, 0, 0, "no candidates")
                            : failure(EepromError::WriteCycleUnsupported, 0, 0, refused);
        return result;
    }

    // A read of device 0, address 0: every kind of chip acknowledges it.
    const uint8_t anyChip = kDeviceCode | kRead;
    const EepromWiring* found = nullptr;
    std::string tried;
    for (const EepromWiring* wiring : wirings) {
        I2cBus bus(port, *wiring);
        bool answered = false;
        if (wiring->hasBankSwitch)
            bus.boardWrite(wiring->eepromIn);
        if (bus.recover()) {
            const Clock::time_point deadline = Clock::now() + control.writeCycleTimeout;
            for (int polls = 1; bus.ok() && !answered; ++polls) {
                answered = askRead(bus, anyChip) && bus.ok();
                if (polls >= 2 && Clock::now() >= deadline)
                    break;
            }
        }
        if (!finish(bus, *wiring) || !bus.ok()) {
            result.status = busFailure(bus, 0, 0);
            return result;
        }
        tried +=
            std::string(tried.empty() ? "" : "; ") + wiring->name + " (" + sdaInText(*wiring) + ")";
        if (answered) {
            found = wiring;
            break;
        }
    }
    if (!found) {
        result.status = failure(EepromError::NoAcknowledge, 0, 0, "tried " + tried);
        return result;
    }
    result.finding = std::string(found->name) + " answers (" + sdaInText(*found) + ")";

    std::vector<size_t> fitting;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i].wiring == found)
            fitting.push_back(i);
    // 0x01 is no 1010 device code (only a mode-1 chip takes it); the others
    // set one A bit after another, which only larger chips take as page bits.
    const uint8_t questions[] = {0x01, 0xA3, 0xA5, 0xA9, 0xA7, 0xAB, 0xAD, 0xAF};
    I2cBus bus(port, *found);
    if (found->hasBankSwitch)
        bus.boardWrite(found->eepromIn);
    // It has just answered: idle again at once, unless the dumper failed.
    if (!bus.recover() && !bus.ok()) {
        result.status = busFailure(bus, 0, 0);
        return result;
    }
    for (uint8_t question : questions) {
        const auto acknowledges = [&](size_t i) {
            return eepromAcknowledgesRead(*candidates[i].chip, question);
        };
        const size_t yes = size_t(std::count_if(fitting.begin(), fitting.end(), acknowledges));
        if (yes == 0 || yes == fitting.size())
            continue;
        const bool answer = askRead(bus, question);
        if (!bus.ok()) {
            result.status = busFailure(bus, 0, 0);
            return result;
        }
        result.finding +=
            "; " + hex(question, 2) + (answer ? " acknowledged" : " not acknowledged");
        fitting.erase(std::remove_if(fitting.begin(), fitting.end(),
                                     [&](size_t i) { return acknowledges(i) != answer; }),
                      fitting.end());
    }
    if (!finish(bus, *found)) {
        result.status = busFailure(bus, 0, 0);
        return result;
    }
    result.chosen = fitting.front();
    result.finding += ": " + eepromSetupName(candidates[result.chosen]);
    return result;
}
