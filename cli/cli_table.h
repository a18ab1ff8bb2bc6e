// roduvo-cli's commands and options, one row each. The option parser's
// declarations, --help, the check of which command takes which option and
// the shell completion (made from this table at build time) all come from
// here: a new option is one row in kCliOptions and a mention in the rows of
// the commands that take it. Plain data, no Qt: the completion generator
// includes it too.
#pragma once

#include <cstddef>

enum class CliOption {
    Drive,
    Quiet,
    Wait,
    Help,
    Version,
    Output,
    Mapper,
    Size,
    RamSize,
    SaveLayout,
    Force,
    Dat,
    Reads,
    MaxReads,
    Trace,
    SaveLanes,
    None, // ends a command's list
};

struct CliOptionRow {
    CliOption option;
    const char* shortName; // "o", or nullptr
    const char* longName;  // "output"
    const char* value;     // "FILE", or nullptr for a switch
    bool repeatable;
    bool global; // taken before or after any command
    const char* help;
};

inline constexpr CliOptionRow kCliOptions[] = {
    {CliOption::Drive, nullptr, "drive", "DIR", true, true,
     "use the folder DIR as the dumper's drive (repeatable);\n"
     "without it every mounted dumper is looked for"},
    {CliOption::Quiet, "q", "quiet", nullptr, false, true,
     "print only the verdict (and a save write's result), or the error"},
    {CliOption::Wait, nullptr, "wait", nullptr, false, true,
     "wait for a dumper that another job is using, instead\nof failing at once"},
    {CliOption::Help, "h", "help", nullptr, false, true, "show this help"},
    {CliOption::Version, nullptr, "version", nullptr, false, true,
     "show the versions of the program and what it carries"},
    {CliOption::Output, "o", "output", "FILE", false, false, nullptr},
    {CliOption::Mapper, nullptr, "mapper", "TYPE", false, false, nullptr},
    {CliOption::Size, nullptr, "size", "SIZE", false, false, nullptr},
    {CliOption::RamSize, nullptr, "ram-size", "SIZE", false, false, nullptr},
    {CliOption::SaveLayout, nullptr, "save-layout", "LAYOUT", false, false, nullptr},
    {CliOption::Force, nullptr, "force", nullptr, false, false, nullptr},
    {CliOption::Dat, nullptr, "dat", "FILE", true, false, nullptr},
    {CliOption::Reads, nullptr, "reads", "WHEN", false, false, nullptr},
    {CliOption::MaxReads, nullptr, "max-reads", "N", false, false, nullptr},
    {CliOption::Trace, nullptr, "trace", "FILE", false, false, nullptr},
    {CliOption::SaveLanes, nullptr, "save-lanes", "LANES", false, false, nullptr},
};

// An option as one command takes it, with what it means there.
struct CliCommandOption {
    CliOption option;
    const char* usage; // "-o FILE|DIR": how --help shows it
    const char* help;
};

constexpr int kMaxCommandOptions = 12;

struct CliCommandRow {
    const char* name;
    const char* arguments; // "[DIR]", or "": how --help shows them
    int positional;        // how many arguments it takes at most
    const char* help;
    CliCommandOption options[kMaxCommandOptions]; // up to the first CliOption::None
};

inline constexpr CliCommandRow kCliCommands[] = {
    {"info",
     "",
     0,
     "show the dumper and the inserted cartridge",
     {{CliOption::Dat, "--dat FILE", "identify it by this DAT too (repeatable)"},
      {CliOption::None, nullptr, nullptr}}},
    {"dump-rom",
     "[-o FILE|DIR]",
     0,
     "dump the cartridge ROM (.md); without -o, or with\n"
     "a folder, to the name Info proposes",
     {{CliOption::Output, nullptr, nullptr},
      {CliOption::Mapper, "--mapper TYPE",
       "board: BOARDS, NAME for NAME.nut in your\nboard folder, a script FILE.nut, or auto\n"
       "(default auto)"},
      {CliOption::Size, "--size SIZE",
       "ROM size, auto (default), or script: the board\nscript says it (its image_part)"},
      {CliOption::Dat, "--dat FILE",
       "look the dump up in this DAT (repeatable); by default\n"
       "every *.dat in the dat folders of the desktop program"},
      {CliOption::Force, "--force",
       "replace an existing file even with a suspect dump\n"
       "(which otherwise goes beside it)"},
      {CliOption::Reads, "--reads auto|1|2",
       "read the cartridge once, or twice and the blocks\n"
       "that differ again until they agree; auto (default):\n"
       "twice unless a DAT or the built-in list confirms\nthe first read"},
      {CliOption::MaxReads, "--max-reads N",
       "read a block that differs at most N times, both\nreads counted (2 to 64, default 8)"},
      {CliOption::Trace, "--trace FILE",
       "write a line to FILE for every bus access of the\nboard script"},
      {CliOption::None, nullptr, nullptr}}},
    {"dump-save",
     "[-o FILE|DIR]",
     0,
     "dump the cartridge's save RAM (.srm)",
     {{CliOption::Output, nullptr, nullptr},
      {CliOption::Mapper, "--mapper TYPE", "as for dump-rom"},
      {CliOption::RamSize, "--ram-size SIZE",
       "save RAM size or auto: what the header declares\n(default auto)"},
      {CliOption::SaveLayout, "--save-layout bus|packed",
       "bus: the window from 0x200000, both byte lanes\n"
       "(default); packed: the save RAM chip's own bytes"},
      {CliOption::Force, "--force",
       "replace an existing file even with a save of one\n"
       "value (which otherwise goes beside it)"},
      {CliOption::SaveLanes, "--save-lanes odd|even|both",
       "the lanes the save RAM is on, over the header's\n"
       "(without it: the header's, the board's or its\n"
       "script's word, else the odd bytes, assumed)"},
      {CliOption::Reads, "--reads auto|1|2",
       "as for dump-rom; auto reads again a save that is\nnot all one value"},
      {CliOption::MaxReads, "--max-reads, --trace", "as for dump-rom"},
      {CliOption::Trace, nullptr, nullptr},
      {CliOption::None, nullptr, nullptr}}},
    {"write-save",
     "FILE",
     1,
     "put a save file (either layout) back on the cartridge:\n"
     "the save there is kept first, and read back after",
     {{CliOption::Mapper, "--mapper, --ram-size", "as for dump-save"},
      {CliOption::RamSize, nullptr, nullptr},
      {CliOption::SaveLanes, "--save-lanes LANES",
       "as for dump-save; a save RAM whose lanes nothing\nsays is not written"},
      {CliOption::Reads, "--reads, --max-reads, --trace",
       "as for dump-save: the save kept and the read-back"},
      {CliOption::MaxReads, nullptr, nullptr},
      {CliOption::Trace, nullptr, nullptr},
      {CliOption::None, nullptr, nullptr}}},
    {"backup",
     "[DIR]",
     1,
     "ROM, save (when the header declares one) and a .txt\n"
     "report into DIR (default: the current folder)",
     {{CliOption::Size, "--size, --mapper, --dat", "as for dump-rom"},
      {CliOption::Mapper, nullptr, nullptr},
      {CliOption::Dat, nullptr, nullptr},
      {CliOption::SaveLayout, "--save-layout LAYOUT", "as for dump-save"},
      {CliOption::Force, "--force", "as for dump-rom"},
      {CliOption::Reads, "--reads, --max-reads, --trace", "as for dump-rom"},
      {CliOption::MaxReads, nullptr, nullptr},
      {CliOption::Trace, nullptr, nullptr},
      {CliOption::SaveLanes, "--save-lanes LANES", "as for dump-save"},
      {CliOption::None, nullptr, nullptr}}},
    {"update-firmware",
     "",
     0,
     "bring the dumper's firmware up to the built-in version",
     {{CliOption::None, nullptr, nullptr}}},
};

// The row of an option.
constexpr const CliOptionRow& cliOptionRow(CliOption option) {
    for (const CliOptionRow& row : kCliOptions)
        if (row.option == option)
            return row;
    return kCliOptions[0];
}

// Whether command takes option (the global ones always).
constexpr bool cliCommandTakes(const CliCommandRow& command, CliOption option) {
    if (cliOptionRow(option).global)
        return true;
    for (const CliCommandOption& o : command.options) {
        if (o.option == CliOption::None)
            break;
        if (o.option == option)
            return true;
    }
    return false;
}

// The row of a command; nullptr when there is none of that name.
inline const CliCommandRow* cliCommandNamed(const char* name) {
    for (const CliCommandRow& row : kCliCommands) {
        const char* a = row.name;
        const char* b = name;
        while (*a && *a == *b) {
            ++a;
            ++b;
        }
        if (!*a && !*b)
            return &row;
    }
    return nullptr;
}
