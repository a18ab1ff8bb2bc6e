// Writes roduvo-cli's manual page from its template (build step): the lines
//
//   .\" roduvo-manpage-gen: common options
//   .\" roduvo-manpage-gen: command options
//   .\" roduvo-manpage-gen: exit status
//
// become the global options, the commands' options and the exit status,
// from the CLI's tables (cli/cli_table.h), as the completion is made from
// them: the page says what the program takes, no more and no less.
//
//   roduvo-manpage-gen TEMPLATE OUT
#include "cli/cli_table.h"

#include <cctype>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

// Text as groff takes it: every '-' escaped.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// A value's alternatives: a placeholder in italics (FILE), a word to type
// in bold (bus, -).
std::string valueText(const char* value) {
    std::string out, word;
    const auto flush = [&] {
        bool placeholder = !word.empty();
        for (char c : word)
            placeholder = placeholder && std::isupper(static_cast<unsigned char>(c));
        out += (placeholder ? "\\fI" : "\\fB") + escaped(word) + "\\fR";
        word.clear();
    };
    for (const char* p = value; *p; ++p) {
        if (*p == '|') {
            flush();
            out += "|";
        } else {
            word += *p;
        }
    }
    flush();
    return out;
}

std::string optionEntry(const CliOptionRow& row) {
    std::string heading = ".TP\n";
    if (row.shortName)
        heading += "\\fB" + escaped(std::string("-") + row.shortName) + "\\fR, ";
    heading += "\\fB" + escaped(std::string("--") + row.longName) + "\\fR";
    if (row.value)
        heading += " " + valueText(row.value);
    std::string manual = row.manual ? row.manual : "";
    if (!manual.empty() && manual.back() != '\n')
        manual += '\n';
    return heading + "\n" + manual;
}

std::string options(bool global) {
    std::string text;
    for (const CliOptionRow& row : kCliOptions)
        if (row.global == global)
            text += optionEntry(row);
    return text;
}

std::string exitStatus() {
    std::string text;
    for (const CliExitRow& row : kCliExitStatus)
        text += ".TP\n.B " + std::string(row.code) + "\n" + row.manual;
    return text;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::cerr << "usage: roduvo-manpage-gen TEMPLATE OUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "roduvo-manpage-gen: cannot read " << argv[1] << "\n";
        return 1;
    }
    const std::string marker = ".\\\" roduvo-manpage-gen: ";
    std::string out, line;
    int replaced = 0;
    while (std::getline(in, line)) {
        if (line.rfind(marker, 0) != 0) {
            out += line + "\n";
            continue;
        }
        const std::string what = line.substr(marker.size());
        if (what == "common options")
            out += options(true);
        else if (what == "command options")
            out += options(false);
        else if (what == "exit status")
            out += exitStatus();
        else {
            std::cerr << "roduvo-manpage-gen: unknown part '" << what << "'\n";
            return 1;
        }
        ++replaced;
    }
    if (replaced != 3) {
        std::cerr << "roduvo-manpage-gen: " << argv[1] << " has " << replaced
                  << " of the 3 parts\n";
        return 1;
    }
    std::ofstream file(argv[2]);
    file << out;
    return file ? 0 : 1;
}
