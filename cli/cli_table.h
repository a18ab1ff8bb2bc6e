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
    RamType,
    Eeprom,
    SaveLayout,
    Force,
    Dat,
    Json,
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
    // Its entry in the manual page's OPTIONS, in groff (tools/manpage_gen
    // writes the option's names and value above it).
    const char* manual;
};

inline constexpr CliOptionRow kCliOptions[] = {
    {CliOption::Drive, nullptr, "drive", "DIR", true, true,
     "use the folder DIR as the dumper's drive (repeatable);\n"
     "without it every mounted dumper is looked for",
     "Use the folder\n.I DIR\nas a drive where the dumper is looked for (repeatable).\n"
     "Without it every mounted emulated dumper and every filesystem on removable\n"
     "media is looked at.\n"},
    {CliOption::Quiet, "q", "quiet", nullptr, false, true,
     "print only the verdict (and a save or ROM write's result),\nor the error",
     "Print only the verdict (with the line that says where a suspect image went\n"
     "beside a file that was kept), a save or ROM write's result, or the error.\n"},
    {CliOption::Wait, nullptr, "wait", nullptr, false, true,
     "wait for a dumper that another job is using, instead\nof failing at once",
     "When another job (of this program, of the desktop program, or of another\n"
     "roduvo\\-cli) is using the dumper, wait for it to finish instead of failing at\n"
     "once; a line says that the command waits and for whom.\n"
     "Without it such a command fails at once, before it sends anything, with the\n"
     "line\n.I \"The dumper is busy with another job (PROGRAM, process PID).\"\n"},
    {CliOption::Help, "h", "help", nullptr, false, true, "show this help",
     "Print a summary of the commands and options and exit.\n"},
    {CliOption::Version, nullptr, "version", nullptr, false, true,
     "show the versions of the program and what it carries",
     "Print the program's version, the firmware version it carries, and the\n"
     "versions of Qt and Squirrel, and exit.\n"},
    {CliOption::Output, "o", "output", "FILE|DIR|-", false, false, nullptr,
     "Where the image goes. A path that ends in\n.B /\n"
     "is a folder: the image takes the proposed file name in it.\n"
     ".B \\-\nis standard output, for a file or a pipe (never a terminal): the image is\n"
     "written there once it is complete and judged, the lines and the verdict go\n"
     "to standard error, and nothing is left when the job fails or the reader\n"
     "goes away\n.RB ( dump\\-rom ,\n.BR dump\\-save ).\n"},
    {CliOption::Mapper, nullptr, "mapper", "TYPE", false, false, nullptr,
     "The cartridge's board, which picks the mapper script:\n"
     ".BR %BOARD_NAMES% \" or \" auto\n(the default: as\n.B info\nfinds it); a\n.I NAME\n"
     "for the script\n.IR NAME .nut\nof the user's board folder (see\n.BR FILES ),\n"
     "which comes before a shipped script of that name; or a script's path\n"
     ".IR FILE .nut\n(a path is recognised by its\n.B .nut\nor a\n.BR / ).\n"},
    {CliOption::Size, nullptr, "size", "SIZE", false, false, nullptr,
     "The ROM size to dump, or\n.B auto\n(the default: the cartridge's size as\n.B info\n"
     "finds it; fails when the cartridge is not recognised).\n"
     "The sizes of the desktop program are 1, 2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 24,\n"
     "32 and 40 Mbit.\n.B script\ngives the board script no size: it declares its image's "
     "parts\n.RB ( image_part ,\nsee\n.BR \"BOARD SCRIPTS\" ),\n"
     "as the header it reads first says, and the image is as large as they are\n"
     ".RB ( dump\\-rom ).\n"},
    {CliOption::RamSize, nullptr, "ram-size", "SIZE", false, false, nullptr,
     "The save RAM size to dump, or\n.B auto\n"
     "(the default: the size the cartridge's header declares).\n"
     "The sizes of the desktop program are 16K, 32K, 64K and 128K.\n"},
    {CliOption::RamType, nullptr, "ram-type", "sram|eep|auto", false, false, nullptr,
     "What the save is in:\n.B sram\n(read and written by the board script),\n.B eep\n"
     "(a serial EEPROM, which the program drives itself), or\n.B auto\n"
     "(the default: the serial EEPROM the cartridge's row of the built-in list\n"
     "names, else SRAM; a\n.B \\-\\-ram\\-size\ngiven means SRAM)\n"
     ".RB ( dump\\-save \", \" write\\-save \", \" backup ).\n"},
    {CliOption::Eeprom, nullptr, "eeprom", "FAMILY:CHIP", false, false, nullptr,
     "The serial EEPROM's wiring and chip, for a cartridge whose row does not name\n"
     "them (see\n.BR \"SERIAL EEPROMS\" );\nimplies\n.BR \"\\-\\-ram\\-type eep\" .\n"
     ".IB FAMILY : CHIP / CHIP\nnames two chips, and a probe chooses between them by reads\n"
     "only, and says which.\nNot with\n.B \\-\\-ram\\-size\nor\n.BR \\-\\-save\\-layout :\n"
     "an EEPROM's size is its chip's, and its file the chip's bytes.\n"},
    {CliOption::SaveLayout, nullptr, "save-layout", "LAYOUT", false, false, nullptr,
     "The layout of a save file:\n.B bus\n(the default for a dump),\n.B packed\nor\n"
     ".B doubled\n(see\n.BR \"SAVE FILES\" ).\nFor\n.B write\\-save\n"
     "the layout of the file to write, which otherwise its size and bytes tell.\n"},
    {CliOption::Force, nullptr, "force", nullptr, false, false, nullptr,
     "A suspect ROM image, or a save of one value, replaces an existing file too\n"
     ".RB ( dump\\-rom \", \" dump\\-save \", \" backup ).\n"},
    {CliOption::Dat, nullptr, "dat", "FILE", true, false, nullptr,
     "Look the dump up in this DAT file: Logiqx XML, clrmamepro text or a MAME\n"
     "software list, or a zip that holds one of them (repeatable); for\n.B info\nand\n"
     ".BR auto ,\nidentify the cartridge by the serial in its header through it too.\n"
     "A file named here must be there, or nothing is read, and must load: DAT\n"
     "files load while the cartridge is read, and one that does not load stops the\n"
     "dump with its error, and nothing is written.\nWithout it, every\n.BR *.dat ,\n"
     ".B *.xml\nand\n.B *.zip\nin the DAT folders (see\n.BR FILES )\nis used.\n"},
    {CliOption::Json, nullptr, "json", nullptr, false, false, nullptr,
     "When the command ends, print one JSON object on standard output (see\n"
     ".BR \"JSON OUTPUT\" );\nthe lines go to standard error\n"
     ".RB ( info \", \" dump\\-rom \", \" dump\\-save \", \" write\\-save \", \" backup ).\n"},
    {CliOption::Reads, nullptr, "reads", "WHEN", false, false, nullptr,
     "How often a dump reads the cartridge:\n.B 1\n(once),\n.B 2\n"
     "(twice, and the 4 KB blocks that differ again until they agree), or\n.B auto\n"
     "(the default): a ROM image that a DAT or the built-in game list confirms is\n"
     "read once, any other twice; a save twice unless it is all one value.\n"
     "The second read goes through the image in another order; a block that\n"
     "differs is read again until one content has come three times, and more often\n"
     "than all others together or with no other content twice, at most\n.B \\-\\-max\\-reads\n"
     "times; the image is made of the blocks that agreed.\n"
     "After the verdict one line says how it went:\n.IR \"Reads: 2, all equal.\" ,\n"
     ".I \"Reads: 2; 37 blocks differed and were re\\-read until stable (112 reads of 4 KB).\"\n"
     "or\n.IR \"Unstable: 9 blocks never agreed; the image is not trustworthy.\" ;\n"
     "an image with a block that never agreed is never\n.B good\n(exit status 3).\n"
     "When the differences point to a contact, a line names it:\n"
     ".IR \"data line D5 reads unreliably: clean the contacts\" ,\n"
     ".I \"address line A17 may not make contact\"\nor\n"
     ".IR \"nothing answers from 0x180000: a chip may not be selected\" .\n"
     "For\n.B write\\-save\nit is the save kept before the write (which is not written over "
     "when its\nreads never agree) and the read\\-back, which reads again what differs before\n"
     "the write is called failed\n"
     ".RB ( dump\\-rom \", \" dump\\-save \", \" write\\-save \", \" backup ).\n"},
    {CliOption::MaxReads, nullptr, "max-reads", "N", false, false, nullptr,
     "The most reads of one 4 KB block, both whole reads counted: 2 to 64 (default\n8).\n"},
    {CliOption::Trace, nullptr, "trace", "FILE", false, false, nullptr,
     "Writes a line to\n.I FILE\nfor every\n.BR cpu_read ,\n.B cpu_peek\nand\n"
     ".B cpu_write\nof the board script: the access, its address and length or value, and the\n"
     "script's file and line.\n"
     "The file is replaced when the job starts; a job of several steps (a\n"
     "backup, a save write) adds each step's lines.\n"
     "A file on the dumper's drive is refused.\n"},
    {CliOption::SaveLanes, nullptr, "save-lanes", "LANES", false, false, nullptr,
     "The lanes the save RAM chip is wired to, over what the cartridge's header\n"
     "declares (for a header that declares none, or the wrong lanes):\n.B odd\n"
     "(D7\\-D0, the odd bytes),\n.B even\n(D15\\-D8) or\n.B both\n"
     ".RB ( dump\\-save \", \" write\\-save \", \" backup ).\n"
     "Without it the header's field counts, then what the board script states\n"
     ".RB ( save_lanes ),\nthen the board's table row.\nWhen none of them says,\n"
     ".B write\\-save\nis refused before anything is written (a save written to the wrong lane\n"
     "would be lost), and a packed\n.B dump\\-save\nassumes the odd bytes and says so.\n"},
};

// The exit status, one row each: main() returns these values, and --help
// and the manual page's EXIT STATUS are made from the rows.
enum CliExit : int {
    ExitSuccess = 0,
    ExitFailure = 1,
    ExitUsage = 2,
    ExitSuspect = 3, // a ROM dump written, but its verdict is suspect
};

struct CliExitRow {
    const char* code; // "0", "128 + N"
    const char* help; // --help's words
    const char* manual;
};

inline constexpr CliExitRow kCliExitStatus[] = {
    {"0", "success (a ROM dump verified or good)",
     "Success; a ROM dump was verified or judged good.\n"},
    {"1", "failure", "Failure.\n"},
    {"2", "usage", "Usage error.\n"},
    {"3", "a ROM dump written but judged suspect",
     "A ROM dump was written but is judged suspect, or a save of one value met a\n"
     "file that was there; the verification lines say why.\n"},
    {"128 + N", "after signal N (130 after SIGINT, 143 after SIGTERM, 129 after SIGHUP)",
     "Ended by signal\n.IR N ,\nwith the temporary image removed and the destination untouched:\n"
     ".B 130\nafter SIGINT (a second Ctrl-C, or the dump's cancel),\n.B 129\n"
     "after SIGHUP (the terminal closed),\n.B 131\nafter SIGQUIT,\n.B 143\nafter SIGTERM.\n"
     "Standard output closed while a job runs (a pipe to\n.BR head )\n"
     "stops the job as a failure, with status 1 and the line\n"
     ".I \"standard output is closed: the job was stopped.\"\n"
     "on standard error: SIGPIPE is ignored.\n"},
};

// An option as one command takes it, with what it means there.
struct CliCommandOption {
    CliOption option;
    const char* usage; // "-o FILE|DIR": how --help shows it
    const char* help;
};

constexpr int kMaxCommandOptions = 14;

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
      {CliOption::Json, "--json",
       "one JSON object on stdout at the end, the lines\non stderr (every command but "
       "update-firmware)"},
      {CliOption::None, nullptr, nullptr}}},
    {"dump-rom",
     "[-o FILE|DIR|-]",
     0,
     "dump the cartridge ROM (.md); without -o, or with\n"
     "a folder, to the name Info proposes; -o - to stdout",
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
      {CliOption::Json, nullptr, nullptr},
      {CliOption::None, nullptr, nullptr}}},
    {"dump-save",
     "[-o FILE|DIR|-]",
     0,
     "dump the cartridge's save RAM or serial EEPROM\n(.srm)",
     {{CliOption::Output, nullptr, nullptr},
      {CliOption::Mapper, "--mapper TYPE", "as for dump-rom"},
      {CliOption::RamSize, "--ram-size SIZE",
       "save RAM size or auto: what the header declares\n(default auto)"},
      {CliOption::RamType, "--ram-type sram|eep|auto",
       "what the save is in: SRAM, a serial EEPROM, or\nauto: what the cartridge's row says "
       "(default)"},
      {CliOption::Eeprom, "--eeprom FAMILY:CHIP",
       "the serial EEPROM's wiring and chip (implies\n--ram-type eep; CHIP/CHIP: probed)\n"
       "FAMILY: FAMILIES\nCHIP: CHIPS"},
      {CliOption::SaveLayout, "--save-layout bus|packed|doubled",
       "bus: the window from 0x200000, both byte lanes\n"
       "(default); packed: the save RAM chip's own bytes;\n"
       "doubled: 16-bit little-endian words, an 8-bit\n"
       "chip's byte in both halves"},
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
      {CliOption::Json, nullptr, nullptr},
      {CliOption::None, nullptr, nullptr}}},
    {"write-save",
     "FILE",
     1,
     "put a save file (any layout) back on the cartridge:\n"
     "the save there is kept first, and read back after",
     {{CliOption::Mapper, "--mapper, --ram-size", "as for dump-save"},
      {CliOption::RamSize, nullptr, nullptr},
      {CliOption::RamType, "--ram-type, --eeprom", "as for dump-save"},
      {CliOption::Eeprom, nullptr, nullptr},
      {CliOption::SaveLayout, "--save-layout LAYOUT",
       "the file's layout (default: told by its size\nand bytes)"},
      {CliOption::SaveLanes, "--save-lanes LANES",
       "as for dump-save; a save RAM whose lanes nothing\nsays is not written"},
      {CliOption::Reads, "--reads, --max-reads, --trace",
       "as for dump-save: the save kept and the read-back"},
      {CliOption::MaxReads, nullptr, nullptr},
      {CliOption::Trace, nullptr, nullptr},
      {CliOption::Json, nullptr, nullptr},
      {CliOption::None, nullptr, nullptr}}},
    {"write-rom",
     "FILE",
     1,
     "write a ROM file onto a flash cartridge: what the flash\n"
     "holds is kept first, only the sectors that change are\n"
     "rewritten, and every word is read back",
     {{CliOption::Json, nullptr, nullptr}, {CliOption::None, nullptr, nullptr}}},
    {"backup",
     "[DIR]",
     1,
     "ROM, save (when the cartridge has one) and a .txt\n"
     "report into DIR (default: the current folder)",
     {{CliOption::Size, "--size, --mapper, --dat", "as for dump-rom"},
      {CliOption::Mapper, nullptr, nullptr},
      {CliOption::Dat, nullptr, nullptr},
      {CliOption::SaveLayout, "--save-layout LAYOUT", "as for dump-save"},
      {CliOption::RamType, "--ram-type, --eeprom", "as for dump-save"},
      {CliOption::Eeprom, nullptr, nullptr},
      {CliOption::Force, "--force", "as for dump-rom"},
      {CliOption::Reads, "--reads, --max-reads, --trace", "as for dump-rom"},
      {CliOption::MaxReads, nullptr, nullptr},
      {CliOption::Trace, nullptr, nullptr},
      {CliOption::SaveLanes, "--save-lanes LANES", "as for dump-save"},
      {CliOption::Json, nullptr, nullptr},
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
