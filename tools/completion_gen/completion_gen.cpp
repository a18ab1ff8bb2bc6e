// Makes roduvo-cli's bash completion from its template (build step): the
// commands and their options from the CLI's table, the board names and the
// ROM and save RAM sizes from the cartridge's tables, the EEPROM setups from
// eeprom/'s rows, so that the completion offers exactly what the program
// takes. With --manual it fills the board table into a manual page instead,
// so that the pages name the boards the programs have.
//
//   roduvo-completion-gen TEMPLATE OUT
//   roduvo-completion-gen --manual PAGE OUT
#include "cartridge/boards.h"
#include "cartridge/cartridge_options.h"
#include "cli/cli_table.h"
#include "eeprom/eeprom_rows.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

std::string withoutSpaces(const char* text) {
    std::string s;
    for (const char* p = text; *p; ++p)
        if (*p != ' ')
            s += *p;
    return s;
}

std::string optionNames(const CliOptionRow& row) {
    std::string names;
    if (row.shortName)
        names += std::string("-") + row.shortName + " ";
    return names + "--" + row.longName;
}

template <typename List> std::string sizeWords(const List& list) {
    std::string words;
    for (const CartridgeOption& option : list)
        words += (words.empty() ? "" : " ") + withoutSpaces(option.text);
    return words;
}

void replace(std::string* text, const std::string& key, const std::string& value) {
    for (size_t at = text->find(key); at != std::string::npos; at = text->find(key, at))
        text->replace(at, key.size(), value), at += value.size();
}

// A text as groff prints it as written: '-' would be a hyphen, '\\' an
// escape.
std::string roff(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '-' ? std::string("\\-") : c == '\\' ? std::string("\\e") : std::string(1, c);
    return out;
}

// The words of a board table column for groff's alternating-font macros
// (.BR, .RB): `normal ", " ssf2 ", " homebrew`.
template <typename Column> std::string alternating(Column column, const char* between) {
    std::string words;
    for (const BoardRow& board : kBoards) {
        // A word with a space is one argument only in quotes.
        std::string word = roff(column(board));
        if (word.find(' ') != std::string::npos)
            word = "\"" + word + "\"";
        words += (words.empty() ? "" : std::string(" \"") + between + "\" ") + word;
    }
    return words;
}

// The board table in a manual page. %BOARD_NAMES%, %BOARD_LABELS% and
// %BOARD_SCRIPTS% are a column for .BR or .RB; %BOARD_CHOICES% the names
// with '|' between; %BOARD_ITEMS% a .TP paragraph a board, name and line.
std::string manualPage(std::string text) {
    std::string items;
    for (const BoardRow& board : kBoards)
        items += std::string(".TP\n.B ") + board.name + "\n" + roff(board.description) + "\n";
    if (!items.empty())
        items.pop_back();
    replace(&text, "%BOARD_NAMES%", alternating([](const BoardRow& b) { return b.name; }, ", "));
    replace(&text, "%BOARD_LABELS%", alternating([](const BoardRow& b) { return b.label; }, ", "));
    replace(&text, "%BOARD_SCRIPTS%",
            alternating([](const BoardRow& b) { return b.script; }, ", "));
    replace(&text, "%BOARD_CHOICES%", alternating([](const BoardRow& b) { return b.name; }, "|"));
    replace(&text, "%BOARD_ITEMS%", items);
    return text;
}

} // namespace

int main(int argc, char* argv[]) {
    const bool manual = argc == 4 && std::string(argv[1]) == "--manual";
    if (argc != 3 && !manual) {
        std::cerr << "usage: roduvo-completion-gen TEMPLATE OUT\n"
                     "       roduvo-completion-gen --manual PAGE OUT\n";
        return 2;
    }
    const char* source = argv[manual ? 2 : 1];
    const char* target = argv[manual ? 3 : 2];
    std::ifstream in(source);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        std::cerr << "roduvo-completion-gen: cannot read " << source << "\n";
        return 1;
    }
    if (manual) {
        text = manualPage(text);
        if (text.find("%BOARD_") != std::string::npos) {
            std::cerr << "roduvo-completion-gen: a placeholder is left in " << source << "\n";
            return 1;
        }
        std::ofstream out(target);
        out << text;
        return out ? 0 : 1;
    }

    std::string boards, valueOptions, globalOptions, commands, commandOptions;
    for (const BoardRow& board : kBoards)
        boards += (boards.empty() ? "" : " ") + std::string(board.name);
    for (const CliOptionRow& row : kCliOptions) {
        if (row.value) {
            if (row.shortName)
                valueOptions +=
                    std::string(valueOptions.empty() ? "" : " | ") + "-" + row.shortName;
            valueOptions += std::string(valueOptions.empty() ? "" : " | ") + "--" + row.longName;
        }
        if (row.global)
            globalOptions += (globalOptions.empty() ? "" : " ") + optionNames(row);
    }
    for (const CliCommandRow& command : kCliCommands) {
        commands += (commands.empty() ? "" : " ") + std::string(command.name);
        // Its own options, then the global ones, which it takes too.
        std::string options;
        for (const CliCommandOption& option : command.options) {
            if (option.option == CliOption::None)
                break;
            options += (options.empty() ? "" : " ") + optionNames(cliOptionRow(option.option));
        }
        options += (options.empty() ? "" : " ") + globalOptions;
        commandOptions +=
            "        " + std::string(command.name) + ") options=\"" + options + "\" ;;\n";
    }
    if (!commandOptions.empty())
        commandOptions.pop_back(); // the template's line ends it
    replace(&text, "@BOARDS@", boards);
    replace(&text, "@ROM_SIZES@", sizeWords(kRomSizes));
    replace(&text, "@RAM_SIZES@", sizeWords(kRamSizes));
    // Every FAMILY:CHIP --eeprom takes (a wiring row's own name as well).
    std::string eeproms;
    for (const EepromWiring& wiring : eepromWirings())
        for (const EepromChip& chip : eepromChips())
            eeproms += (eeproms.empty() ? "" : " ") + std::string(wiring.name) + ":" + chip.name;
    replace(&text, "@EEPROM_SETUPS@", eeproms);
    replace(&text, "@VALUE_OPTIONS@", valueOptions);
    replace(&text, "@GLOBAL_OPTIONS@", globalOptions);
    replace(&text, "@COMMAND_OPTIONS@", commandOptions);
    replace(&text, "@COMMANDS@", commands);
    if (text.find('@') != std::string::npos) {
        std::cerr << "roduvo-completion-gen: a placeholder is left in " << source << "\n";
        return 1;
    }
    std::ofstream out(target);
    out << text;
    return out ? 0 : 1;
}
