// The emulator's bad contacts: the option values as the command line gives
// them, then reads of the bus through whatever they set.
//
// Input: four lines (a flaky data line, a stuck address line, an open bus,
// a seed, each as its option takes it; an empty line sets nothing), then
// reads: address:u32 length:u16, each read twice.
#include "emulator/contacts.h"
#include "fuzz_input.h"

#include "cartridge/cartridge_bus.h"

#include <string>
#include <vector>

namespace {

uint8_t busByte(uint32_t address) {
    return uint8_t(address * 2654435761u >> 24);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    ContactFaults faults;
    bool (*const setters[])(const std::string&, ContactFaults*) = {
        addFlakyDataLine, addStuckAddressLine, setOpenBusFrom, setFaultSeed};
    for (auto set : setters) {
        std::string line;
        for (uint8_t c = in.byte(); c != '\n' && !in.empty(); c = in.byte())
            line += char(c);
        if (!line.empty())
            set(line, &faults);
    }
    if (!faults.seedGiven)
        faults.seedGiven = true; // the same run for the same input
    FUZZ_CHECK(faults.flaky.size() <= 16 && faults.stuck.size() <= 21);
    FUZZ_CHECK(faults.openBusFrom < int64_t(kCartridgeBusSize));

    Contacts contacts(faults);
    const Contacts::BusRead bus = [](uint8_t* out, uint32_t address, size_t length) {
        FUZZ_CHECK(address < kCartridgeBusSize && length <= kCartridgeBusSize - address);
        for (size_t i = 0; i < length; ++i)
            out[i] = busByte(address + uint32_t(i));
    };
    for (int reads = 0; reads < 64 && !in.empty(); ++reads) {
        const uint32_t address = in.u32() % kCartridgeBusSize;
        const size_t length = std::min<size_t>(in.u16(), kCartridgeBusSize - address);
        std::vector<uint8_t> a(length), b(length);
        contacts.read(a.data(), address, length, bus);
        contacts.read(b.data(), address, length, bus);
        for (size_t i = 0; i < length; ++i) {
            const uint32_t at = address + uint32_t(i);
            uint32_t seen = at;
            for (const ContactFaults::StuckLine& s : faults.stuck)
                seen = s.high ? seen | 1u << s.line : seen & ~(1u << s.line);
            const bool floats = faults.openBusFrom >= 0 && seen >= uint64_t(faults.openBusFrom);
            const uint8_t expected = floats ? 0xFF : busByte(seen);
            // Only the flaky lines' bits of the byte's own lane may differ.
            uint8_t mayFlip = 0;
            for (const ContactFaults::FlakyLine& f : faults.flaky)
                if ((f.line >= 8) == (at % 2 == 0) && !floats && f.rate > 0)
                    mayFlip = uint8_t(mayFlip | 1u << (f.line & 7));
            FUZZ_CHECK(((a[i] ^ expected) & ~mayFlip) == 0);
            FUZZ_CHECK(((b[i] ^ expected) & ~mayFlip) == 0);
        }
    }
    return 0;
}
