// The texts of the flash engine: outcome and stage names, the line a write
// ends with, the record of sectors, the summary of a flash found.
#include "flash/flash_writer.h"

#include <cstdarg>
#include <cstdio>

namespace flash {

const char* outcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::Done:
        return "done";
    case Outcome::NoChip:
        return "no flash chip";
    case Outcome::EmptyFile:
        return "empty file";
    case Outcome::FileTooLarge:
        return "file too large";
    case Outcome::SectorProtected:
        return "sector protected";
    case Outcome::OldContentsMissing:
        return "old contents missing";
    case Outcome::DeviceFailed:
        return "dumper failed";
    case Outcome::Stopped:
        return "stopped";
    case Outcome::VerifyFailed:
        return "verify failed";
    }
    return "?";
}

const char* stageName(Stage stage) {
    switch (stage) {
    case Stage::Identify:
        return "Identifying the flash";
    case Stage::Read:
        return "Reading the flash";
    case Stage::Erase:
        return "Erasing";
    case Stage::Program:
        return "Programming";
    case Stage::Verify:
        return "Verifying";
    case Stage::Fix:
        return "Programming again";
    }
    return "?";
}

namespace {

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
    char text[512];
    va_list args;
    va_start(args, pattern);
    vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

const char* faultText(SectorFault fault) {
    switch (fault) {
    case SectorFault::None:
        return "";
    case SectorFault::EraseTimedOut:
        return "; the chip reported an erase past its time limit";
    case SectorFault::EraseFailed:
        return "; the chip refused to erase it";
    case SectorFault::NotBlank:
        return "; it was not blank after its erase";
    case SectorFault::ProgramTimedOut:
        return "; the chip reported a program past its time limit";
    case SectorFault::ProgramFailed:
        return "; the chip reported a program that did not take";
    case SectorFault::NoAnswer:
        return "; the chip stayed busy past its maximum time";
    }
    return "";
}

std::string sizeText(uint32_t bytes) {
    if (bytes % (1024 * 1024) == 0)
        return format("%u MB", bytes / (1024 * 1024));
    return format("%u KB", bytes / 1024);
}

} // namespace

std::string sectorRecord(const WriteReport& report) {
    struct Group {
        SectorState state;
        const char* name;
    };
    const Group groups[] = {{SectorState::New, "new"},
                            {SectorState::Erased, "erased"},
                            {SectorState::Partial, "partly written"},
                            {SectorState::Old, "old"}};
    std::string text;
    for (const Group& group : groups) {
        std::string ranges;
        size_t i = 0;
        while (i < report.states.size()) {
            if (report.states[i] != group.state) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j + 1 < report.states.size() && report.states[j + 1] == group.state)
                ++j;
            const uint32_t from = report.addresses[i];
            const uint32_t to = report.addresses[j] + report.sizes[j] - 1;
            ranges += ranges.empty() ? "" : ", ";
            ranges +=
                i == j ? format("sector %u (0x%06X-0x%06X)", unsigned(report.sectors[i]), from, to)
                       : format("sectors %u-%u (0x%06X-0x%06X)", unsigned(report.sectors[i]),
                                unsigned(report.sectors[j]), from, to);
            i = j + 1;
        }
        if (ranges.empty())
            continue;
        text += text.empty() ? "" : "; ";
        text += std::string(group.name) + ": " + ranges;
    }
    return text.empty() ? "no sector was touched" : text;
}

std::string reportText(const WriteReport& report) {
    const auto at = [&](size_t position) {
        return position < report.addresses.size()
                   ? format("sector %u at 0x%06X", unsigned(report.sectors[position]),
                            report.addresses[position])
                   : std::string("the flash");
    };
    switch (report.outcome) {
    case Outcome::Done:
        return format("ROM written and verified (%u bytes, %u of %u sectors rewritten).",
                      report.romSize, unsigned(report.sectorsRewritten),
                      unsigned(report.sectorsTotal));
    case Outcome::VerifyFailed: {
        const Difference& d = report.first;
        size_t position = 0;
        while (position < report.sectors.size() && report.sectors[position] != d.sector)
            ++position;
        const SectorFault fault =
            position < report.faults.size() ? report.faults[position] : SectorFault::None;
        return format("ROM verify failed at 0x%06X: %s 0x%04X, the flash 0x%04X (%s%s; it was "
                      "programmed again once). Sectors %s.",
                      d.address, d.inFile ? "the file has" : "the old contents had", d.expected,
                      d.actual, at(position).c_str(), faultText(fault),
                      sectorRecord(report).c_str());
    }
    case Outcome::NoChip:
        return report.detail.empty() ? "No flash chip answers." : report.detail;
    case Outcome::EmptyFile:
        return "The file is empty: nothing was written.";
    case Outcome::FileTooLarge:
        return report.detail + " Nothing was written.";
    case Outcome::SectorProtected:
        return report.detail;
    case Outcome::OldContentsMissing:
        return "The flash's contents were not read before the write: nothing was written.";
    case Outcome::DeviceFailed:
        if (report.states.empty())
            return "The dumper stopped answering before anything was written.";
        return format("The dumper stopped answering during %s. Sectors %s.",
                      at(report.stoppedAt).c_str(), sectorRecord(report).c_str());
    case Outcome::Stopped:
        return format("Stopped before %s. Sectors %s.", at(report.stoppedAt).c_str(),
                      sectorRecord(report).c_str());
    }
    return "?";
}

std::string flashSummary(const FlashIdentity& identity) {
    if (!identity.found)
        return "none";
    std::string text;
    const std::vector<ChipFound>& chips = identity.chips;
    if (chips.size() == 2 && chips[0].name == chips[1].name)
        text = "2 x " + chips[0].name;
    else
        for (size_t i = 0; i < chips.size(); ++i)
            text += (i ? " + " : "") + chips[i].name;
    text += ", " + sizeText(identity.size);
    for (const ChipFound& chip : chips)
        if (chip.geometry.size > chip.reach)
            text += " on the bus of its " + sizeText(chip.geometry.size);
    text += format(", %u sectors", unsigned(identity.sectors.size()));
    std::string protectedList;
    bool unknown = false;
    size_t count = 0;
    for (size_t i = 0; i < identity.sectors.size(); ++i) {
        unknown |= !identity.sectors[i].protectionKnown;
        if (identity.sectors[i].isProtected) {
            protectedList += (count++ ? ", " : "") + format("%u", unsigned(i));
        }
    }
    if (count)
        text += (count == 1 ? ", sector " : ", sectors ") + protectedList + " protected";
    else if (unknown)
        text += ", protection not readable";
    else
        text += ", none protected";
    if (identity.crossed)
        text += ", data lines D0/D1 crossed";
    return text;
}

} // namespace flash
