// Makes roduvo-cli's bash completion from its template (build step): the
// commands and their options from the CLI's table, the board names and the
// ROM and save RAM sizes from the cartridge's tables, the EEPROM setups from
// eeprom/'s rows, so that the completion offers exactly what the program
// takes.
//
//   roduvo-completion-gen TEMPLATE OUT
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

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::cerr << "usage: roduvo-completion-gen TEMPLATE OUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        std::cerr << "roduvo-completion-gen: cannot read " << argv[1] << "\n";
        return 1;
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
        std::string options;
        for (const CliCommandOption& option : command.options) {
            if (option.option == CliOption::None)
                break;
            options += (options.empty() ? "" : " ") + optionNames(cliOptionRow(option.option));
        }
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
        std::cerr << "roduvo-completion-gen: a placeholder is left in " << argv[1] << "\n";
        return 1;
    }
    std::ofstream out(argv[2]);
    out << text;
    return out ? 0 : 1;
}
