#include "emulator/contacts.h"

#include "cartridge/cartridge_bus.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

constexpr int kDataLines = 16;
// A0 is no line of the bus (the byte within a word is a strobe); A21 is the
// highest one inside the 4 MB cartridge space.
constexpr int kLowestAddressLine = 1;
constexpr int kHighestAddressLine = 21;

// splitmix64's finalizer: every output bit depends on every input bit, so
// draws keyed by (seed, line, word, n) are independent for all we need.
uint64_t mix(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A whole decimal number from min to max.
bool wholeNumber(const std::string& text, long min, long max, long* out) {
    if (text.empty() || text[0] == '+' || text[0] == '-' || text[0] == ' ')
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = strtol(text.c_str(), &end, 10);
    if (errno || *end || v < min || v > max)
        return false;
    *out = v;
    return true;
}

// "N:REST" split at its one colon.
bool splitPair(const std::string& value, std::string* left, std::string* right) {
    const size_t colon = value.find(':');
    if (colon == std::string::npos || value.find(':', colon + 1) != std::string::npos)
        return false;
    *left = value.substr(0, colon);
    *right = value.substr(colon + 1);
    return true;
}

} // namespace

bool addFlakyDataLine(const std::string& value, ContactFaults* faults) {
    std::string lineText, rateText;
    long line = 0;
    if (!splitPair(value, &lineText, &rateText) ||
        !wholeNumber(lineText, 0, kDataLines - 1, &line) || rateText.empty() ||
        rateText[0] == ' ' || rateText[0] == '-' || rateText[0] == '+')
        return false;
    char* end = nullptr;
    errno = 0;
    const double rate = strtod(rateText.c_str(), &end);
    if (errno || *end || !std::isfinite(rate) || rate < 0 || rate > 1)
        return false;
    auto& flaky = faults->flaky;
    flaky.erase(std::remove_if(flaky.begin(), flaky.end(),
                               [&](const ContactFaults::FlakyLine& f) { return f.line == line; }),
                flaky.end());
    flaky.push_back({int(line), rate});
    return true;
}

bool addStuckAddressLine(const std::string& value, ContactFaults* faults) {
    std::string lineText, levelText;
    long line = 0;
    if (!splitPair(value, &lineText, &levelText) ||
        !wholeNumber(lineText, kLowestAddressLine, kHighestAddressLine, &line) ||
        (levelText != "0" && levelText != "1"))
        return false;
    auto& stuck = faults->stuck;
    stuck.erase(std::remove_if(stuck.begin(), stuck.end(),
                               [&](const ContactFaults::StuckLine& s) { return s.line == line; }),
                stuck.end());
    stuck.push_back({int(line), levelText == "1"});
    return true;
}

bool setOpenBusFrom(const std::string& value, ContactFaults* faults) {
    if (value.empty() || value[0] == '-' || value[0] == '+' || value[0] == ' ')
        return false;
    char* end = nullptr;
    errno = 0;
    const long long address = strtoll(value.c_str(), &end, 0);
    if (errno || *end || address < 0 || address >= kCartridgeBusSize)
        return false;
    faults->openBusFrom = address;
    return true;
}

bool setFaultSeed(const std::string& value, ContactFaults* faults) {
    if (value.empty() || value[0] == '-' || value[0] == '+' || value[0] == ' ')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long seed = strtoull(value.c_str(), &end, 0);
    if (errno || *end)
        return false;
    faults->seed = seed;
    faults->seedGiven = true;
    return true;
}

Contacts::Contacts(const ContactFaults& faults) : faults_(faults) {
    if (!faults_.seedGiven) {
        std::random_device entropy;
        faults_.seed = uint64_t(entropy()) << 32 | entropy();
    }
    for (const ContactFaults::StuckLine& s : faults_.stuck) {
        stuckMask_ |= 1u << s.line;
        if (s.high)
            stuckValue_ |= 1u << s.line;
    }
    if (!faults_.flaky.empty())
        wordReads_.assign(kCartridgeBusSize / 2, 0);
}

std::string Contacts::describe() const {
    std::string text;
    const auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    char part[96];
    for (const ContactFaults::FlakyLine& f : faults_.flaky) {
        snprintf(part, sizeof part, "data line D%d flips at rate %g", f.line, f.rate);
        add(part);
    }
    for (const ContactFaults::StuckLine& s : faults_.stuck) {
        snprintf(part, sizeof part, "A%d stuck at %d", s.line, s.high ? 1 : 0);
        add(part);
    }
    if (faults_.openBusFrom >= 0) {
        snprintf(part, sizeof part, "open bus from 0x%06llX",
                 static_cast<unsigned long long>(faults_.openBusFrom));
        add(part);
    }
    snprintf(part, sizeof part, "seed %llu", static_cast<unsigned long long>(faults_.seed));
    add(part);
    return text;
}

void Contacts::read(uint8_t* out, uint32_t address, size_t length, const BusRead& bus) {
    // Within a run of addresses whose stuck bits do not change, the cartridge
    // sees the addresses in order from seenAddress(start) on.
    const uint32_t run = stuckMask_ & (~stuckMask_ + 1); // the lowest stuck bit
    size_t done = 0;
    while (done < length) {
        const uint32_t at = address + uint32_t(done);
        size_t n = length - done;
        if (run)
            n = std::min<size_t>(n, run - (at & (run - 1)));
        const uint32_t seen = seenAddress(at);
        if (faults_.openBusFrom >= 0) {
            const uint64_t from = uint64_t(faults_.openBusFrom);
            if (seen >= from) {
                memset(out + done, 0xFF, n);
                done += n;
                continue;
            }
            n = std::min<size_t>(n, size_t(from - seen));
        }
        bus(out + done, seen, n);
        done += n;
    }
    flip(out, address, length);
}

void Contacts::flip(uint8_t* out, uint32_t address, size_t length) {
    if (faults_.flaky.empty() || length == 0)
        return;
    // A rate as a threshold on a 64-bit draw; a rate of 1 flips every time.
    uint64_t thresholds[kDataLines];
    bool always[kDataLines];
    for (size_t i = 0; i < faults_.flaky.size(); ++i) {
        const double scaled = std::ldexp(faults_.flaky[i].rate, 64);
        always[i] = scaled >= 18446744073709551615.0;
        thresholds[i] = always[i] ? 0 : uint64_t(scaled);
    }
    const uint64_t key = mix(faults_.seed);
    const uint64_t end = uint64_t(address) + length;
    for (uint32_t word = address >> 1; uint64_t(word) * 2 < end; ++word) {
        const uint32_t nth = ++wordReads_[word];
        for (size_t i = 0; i < faults_.flaky.size(); ++i) {
            const int line = faults_.flaky[i].line;
            const uint64_t draw = mix(mix(key ^ (uint64_t(line) << 40 | word)) ^ nth);
            if (!always[i] && draw >= thresholds[i])
                continue;
            // D15-D8 carry the even byte, D7-D0 the odd one.
            const uint32_t byte = word * 2 + (line >= 8 ? 0 : 1);
            if (byte < address || byte >= end || floats(byte))
                continue;
            out[byte - address] ^= uint8_t(1u << (line & 7));
        }
    }
}
