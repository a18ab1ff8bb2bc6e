#include "flash/flash_detect.h"

#include "cartridge/cartridge_bus.h"
#include "device/device_facts.h"
#include "flash/flash_driver.h"

#include <algorithm>
#include <cstdio>

namespace flash {

namespace {

// A window of the bus: one device read of kSectorSize bytes, kWindowWords
// read cycles in address order.
constexpr uint32_t kWindowWords = kSectorSize / 2;
using Window = std::vector<uint16_t>;

// The second chip of a 4 MB cartridge made of two 2 MB chips answers from
// byte 0x200000 (A21 selects it).
constexpr uint32_t kSecondChipBase = kCartridgeBusSize / 2;

struct Probe {
    BusPort& bus;
    BusCounts& counts;
    bool failed = false;

    bool send(const std::vector<BusWrite>& writes) {
        if (failed)
            return false;
        CommandQueue queue(bus, counts, writes.size() + 1);
        for (const BusWrite& w : writes)
            queue.put(w.address, w.value);
        failed = !queue.flush();
        return !failed;
    }
    Window read(uint32_t address) {
        Window window(kWindowWords, 0xFFFF);
        uint8_t bytes[kSectorSize];
        if (failed || !readBus(bus, counts, address, bytes, kSectorSize)) {
            failed = true;
            return window;
        }
        for (uint32_t i = 0; i < kWindowWords; ++i)
            window[i] = wordAt(bytes, i);
        return window;
    }
};

// Queues one driver's cycles into a list.
class ListSink : public CycleSink {
  public:
    void put(uint32_t address, uint16_t value) override { writes.push_back({address, value}); }
    std::vector<BusWrite> writes;
};

std::vector<BusWrite> cycles(uint32_t base, bool crossed,
                             const std::function<void(ChipPort&)>& queue) {
    ListSink sink;
    ChipPort port(sink, base, crossed);
    queue(port);
    return sink.writes;
}

// Whatever mode a chip of any family was left in, back to its array: the
// old family's unlocked reset (its unlock addresses reach the new family's
// too, which decodes fewer lines), both data-line wirings when not known
// yet, then the AMD reset and Intel's read array.
std::vector<BusWrite> resetAll(uint32_t base, int crossed) {
    std::vector<BusWrite> writes;
    for (int wiring = 0; wiring < 2; ++wiring) {
        if (crossed >= 0 && wiring != crossed)
            continue;
        const auto old = cycles(base, wiring == 1,
                                [](ChipPort& p) { driverFor(CommandSet::AmdOld).readArray(p); });
        writes.insert(writes.end(), old.begin(), old.end());
    }
    writes.push_back({base, 0xF0});
    writes.push_back({base, 0xFF});
    return writes;
}

bool sameIds(const Window& a, const Window& b) {
    return a[0] == b[0] && a[1] == b[1];
}

// A CFI answer reads "QRY" at words 0x10-0x12; through crossed D0/D1 it
// reads 52 51 5A.
int cfiWiring(const Window& answer, const Window& array) {
    auto low = [&](size_t i) { return answer[i] & 0xFF; };
    if (answer[0x10] == array[0x10] && answer[0x11] == array[0x11] && answer[0x12] == array[0x12])
        return -1; // the array itself, whatever it holds
    if (low(0x10) == 0x51 && low(0x11) == 0x52 && low(0x12) == 0x59)
        return 0;
    if (low(0x10) == 0x52 && low(0x11) == 0x51 && low(0x12) == 0x5A)
        return 1;
    return -1;
}

struct Attempt {
    CommandSet set;
    bool crossed;
    uint16_t ids[4];
    bool answered; // the words differ from the array's
};

std::string hex4(uint16_t value) {
    char text[8];
    snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

std::string describeAttempts(const std::vector<Attempt>& attempts, const Window& array,
                             uint32_t base) {
    std::vector<std::string> seen;
    for (const Attempt& a : attempts)
        if (a.answered) {
            const std::string ids = "maker " + hex4(a.ids[0]) + " device " + hex4(a.ids[1]);
            if (std::find(seen.begin(), seen.end(), ids) == seen.end())
                seen.push_back(ids);
        }
    char where[48];
    snprintf(where, sizeof where, " at 0x%06X", base);
    if (seen.empty())
        return "No flash chip answers" + std::string(where) +
               ": every ID command read back the cartridge's own data (" + hex4(array[0]) + " " +
               hex4(array[1]) + "), and no CFI query was answered.";
    std::string text =
        "No flash chip this program knows answers" + std::string(where) + ": the ID commands read ";
    for (size_t i = 0; i < seen.size(); ++i)
        text += (i ? ", " : "") + seen[i];
    return text + ", and no CFI query was answered.";
}

// Probes for a chip at base. crossed: -1 unknown, else the wiring found on
// the first chip (a board wires both chips alike).
bool probeChip(Probe& probe, uint32_t base, int crossed, ChipFound* found, bool* isCrossed,
               std::string* noChip) {
    probe.send(resetAll(base, crossed));
    const Window array = probe.read(base);

    // CFI first: the query's 0x98 passes crossed D0/D1 unchanged, and the
    // answer shows how the lines run.
    probe.send({{base + 0x55 * 2, 0x98}});
    const Window cfi = probe.read(base);
    probe.send({{base, 0xF0}, {base, 0xFF}});
    CfiAnswer cfiAnswer;
    bool hasCfi = false;
    const int cfiCrossed = cfiWiring(cfi, array);
    if (cfiCrossed >= 0 && (crossed < 0 || crossed == cfiCrossed)) {
        std::vector<uint16_t> words(kWindowWords);
        for (uint32_t i = 0; i < kWindowWords; ++i)
            words[i] = cfiCrossed == 1 ? crossD0D1(cfi[i]) : cfi[i];
        std::string why;
        hasCfi = parseCfi(words.data(), words.size(), &cfiAnswer, &why);
        if (hasCfi)
            crossed = cfiCrossed;
    }

    // Autoselect in each command set and wiring still possible. An Intel
    // chip takes the AMD sequence's third cycle (x:90) as its own ID
    // command, so a table hit names the set, not the attempt.
    std::vector<Attempt> attempts;
    const CommandSet sets[] = {CommandSet::AmdNew, CommandSet::AmdOld, CommandSet::Intel};
    for (CommandSet set : sets) {
        if (hasCfi && set != cfiAnswer.set)
            continue;
        for (int wiring = 0; wiring < 2; ++wiring) {
            if (crossed >= 0 && wiring != crossed)
                continue;
            const Driver& driver = driverFor(set);
            probe.send(cycles(base, wiring == 1, [&](ChipPort& p) { driver.autoselect(p); }));
            const Window ids = probe.read(base);
            probe.send(resetAll(base, wiring));
            if (probe.failed)
                return false;
            Attempt attempt{set, wiring == 1, {}, !sameIds(ids, array)};
            const size_t at[4] = {0, 1, 0x0E, 0x0F};
            for (int i = 0; i < 4; ++i)
                attempt.ids[i] = wiring == 1 ? crossD0D1(ids[at[i]]) : ids[at[i]];
            attempts.push_back(attempt);
            if (!attempt.answered)
                continue;
            const FlashChipRow* row =
                findChip(attempt.ids[0], attempt.ids[1], attempt.ids[2], attempt.ids[3]);
            if (!row && !hasCfi)
                continue;
            found->row = row;
            std::copy(attempt.ids, attempt.ids + 4, found->ids);
            found->cfi = hasCfi;
            found->set = row ? row->set : cfiAnswer.set;
            found->status = row ? row->status
                                : (found->set == CommandSet::Intel ? StatusStyle::Register
                                                                   : StatusStyle::Polling);
            if (hasCfi) {
                // CFI's geometry and times; what it cannot say (unlock
                // bypass, pages) from the row.
                found->geometry = cfiAnswer.geometry;
                if (row) {
                    found->geometry.unlockBypass = row->unlockBypass;
                    found->geometry.pageWords = row->pageWords;
                    found->geometry.pageLoadUs = row->pageLoadUs;
                }
            } else {
                found->geometry = geometryOf(*row);
            }
            if (row) {
                found->name = row->name;
            } else {
                const char* maker = makerName(uint8_t(attempt.ids[0]));
                char name[96];
                snprintf(name, sizeof name, "unknown chip (%s%smaker 0x%02X, device 0x%04X)",
                         maker ? maker : "", maker ? ", " : "", attempt.ids[0] & 0xFF,
                         attempt.ids[1]);
                found->name = name;
            }
            found->base = base;
            *isCrossed = wiring == 1;
            return true;
        }
    }
    *noChip = describeAttempts(attempts, array, base);
    return !probe.failed;
}

// Autoselect word 2 of each sector the bus reaches: 1 protected, 0 not.
// Another answer (a part that leaves it open) says nothing.
void readProtection(Probe& probe, const ChipFound& chip, bool crossed,
                    std::vector<FlashSector>* sectors, size_t chipIndex) {
    const Driver& driver = driverFor(chip.set);
    probe.send(cycles(chip.base, crossed, [&](ChipPort& p) { driver.autoselect(p); }));
    for (const Sector& sector : chip.geometry.sectors) {
        if (sector.offset >= chip.reach)
            break;
        const Window window = probe.read(chip.base + sector.offset);
        const uint16_t status = crossed ? crossD0D1(window[2]) : window[2];
        FlashSector s{chip.base + sector.offset, sector.size, chipIndex,
                      sector.offset / 2,         status <= 1, status == 1};
        sectors->push_back(s);
    }
    probe.send(cycles(chip.base, crossed, [&](ChipPort& p) { driver.readArray(p); }));
}

} // namespace

bool identifyFlash(BusPort& bus, BusCounts& counts, bool switchSaveRamOff,
                   FlashIdentity* identity) {
    *identity = FlashIdentity{};
    Probe probe{bus, counts};
    if (switchSaveRamOff)
        probe.send({{kSaveRamSwitch, 0x0000}});

    ChipFound first;
    bool crossed = false;
    if (!probeChip(probe, 0, -1, &first, &crossed, &identity->noChip))
        return false;
    if (!first.row && !first.cfi)
        return !probe.failed;
    first.reach = std::min(first.geometry.size, kCartridgeBusSize);
    identity->chips.push_back(first);
    identity->crossed = crossed;

    // A chip of 2 MB or less may be one of two. Unless its own IDs show up
    // at 0x200000 while it alone is in autoselect (A21 not decoded: the
    // same chip again), whatever answers there is a second chip.
    if (first.geometry.size <= kSecondChipBase) {
        const Driver& driver = driverFor(first.set);
        const Window before = probe.read(kSecondChipBase);
        probe.send(cycles(0, crossed, [&](ChipPort& p) { driver.autoselect(p); }));
        const Window seen = probe.read(kSecondChipBase);
        const Window own = probe.read(0);
        probe.send(resetAll(0, crossed));
        const bool mirrored = sameIds(seen, own) && !sameIds(before, seen);
        ChipFound second;
        bool secondCrossed = false;
        std::string ignored;
        if (!mirrored &&
            probeChip(probe, kSecondChipBase, crossed, &second, &secondCrossed, &ignored) &&
            (second.row || second.cfi)) {
            second.reach = std::min(second.geometry.size, kSecondChipBase);
            identity->chips[0].reach = std::min(first.geometry.size, kSecondChipBase);
            identity->chips.push_back(second);
        }
    }
    for (size_t i = 0; i < identity->chips.size(); ++i)
        readProtection(probe, identity->chips[i], crossed, &identity->sectors, i);
    const ChipFound& last = identity->chips.back();
    identity->size = last.base + last.reach;
    identity->found = true;
    return !probe.failed;
}

int sectorAtAddress(const FlashIdentity& identity, uint32_t address) {
    for (size_t i = 0; i < identity.sectors.size(); ++i)
        if (address >= identity.sectors[i].address &&
            address - identity.sectors[i].address < identity.sectors[i].size)
            return int(i);
    return -1;
}

} // namespace flash
