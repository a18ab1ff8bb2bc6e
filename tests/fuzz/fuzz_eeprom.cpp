// The emulated serial EEPROM on its board wiring under any run of bus
// cycles and line changes, and the FAMILY:CHIP parser under any text.
//
// Input: one setup byte (family: bits 0-2 mod 6, chip: bits 3-5, no chip
// answers: bit 6, writes stuck from 0: bit 7), then operations:
//   0 address:u32 value:u16 strobes:u8  a write cycle (strobes mod 3)
//   1 address:u32                       a read cycle
//   2 n:u8 bits:u8...                   n line changes straight to the chip
//                                       (bit 0 SCL, bit 1 SDA)
//   3 us:u16                            time passes
//   4 n:u8 text                         parseEepromSetup of n bytes of text
#include "eeprom/eeprom_rows.h"
#include "emulator/chips/eeprom_wiring.h"
#include "emulator/chips/i2c_eeprom.h"
#include "fuzz_input.h"

#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t setup = in.byte();
    const auto& families = EepromBoardWiring::families();
    const auto& types = I2cEeprom::types();
    const I2cEeprom::Type& type = types[(setup >> 3 & 7) % types.size()];
    std::vector<uint8_t> before(type.size);
    for (uint32_t i = 0; i < type.size; ++i)
        before[i] = uint8_t(i * 13 + 7);
    EepromBoardWiring wiring(families[(setup & 7) % families.size()].second,
                             std::make_unique<I2cEeprom>(type, before));
    I2cEeprom& chip = wiring.chip();
    I2cEeprom::Clock::time_point now{};
    chip.setClock([&now] { return now; });
    chip.setWriteCycle(std::chrono::microseconds(100));
    chip.setNoAcknowledge(setup & 0x40);
    if (setup & 0x80)
        chip.setStuckFrom(0);
    size_t lines = 0;
    chip.setLog([&lines](const std::string& line) {
        FUZZ_CHECK(!line.empty());
        ++lines;
    });

    while (!in.empty()) {
        switch (in.byte() % 5) {
        case 0: {
            const uint32_t address = in.u32() & 0xFFFFFF;
            const uint16_t value = in.u16();
            const BusStrobes strobes = BusStrobes(in.byte() % 3);
            wiring.write(address, value, strobes);
            break;
        }
        case 1: {
            uint16_t word = 0;
            if (!wiring.read(in.u32() & 0xFFFFFE, 0x1234, &word))
                FUZZ_CHECK(word == 0);
            break;
        }
        case 2:
            for (uint8_t n = in.byte(); n > 0; --n) {
                const uint8_t bits = in.byte();
                chip.drive(bits & 1, bits & 2);
            }
            break;
        case 3:
            now += std::chrono::microseconds(in.u16());
            break;
        case 4: {
            std::string text(in.byte(), '\0');
            text.resize(in.take(reinterpret_cast<uint8_t*>(text.data()), text.size()));
            std::string error;
            for (const EepromSetup& parsed : parseEepromSetup(text, &error)) {
                FUZZ_CHECK(parsed.wiring && parsed.chip);
                bool again = false;
                for (const EepromSetup& named : parseEepromSetup(eepromSetupName(parsed), &error))
                    again = again || (named.wiring == parsed.wiring && named.chip == parsed.chip);
                FUZZ_CHECK(again);
            }
            break;
        }
        }
        FUZZ_CHECK(chip.bytes().size() == type.size);
        // Nothing answers, or nothing sticks: the chip keeps what it had.
        if (setup & 0xC0)
            FUZZ_CHECK(chip.bytes() == before);
    }
    chip.flushLog();
    return 0;
}
