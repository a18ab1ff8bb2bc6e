// Turns core/gamedb.tsv into C++ constant data (build step):
//   roduvo-gamedb-gen gamedb.tsv gamedb_data.inc
// and, with --list, makes the built-in game list (game_list_gen.cpp).
#include "game_list_gen.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t tab = line.find('\t', start);
        fields.push_back(
            line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// A C++ string literal with every byte outside printable ASCII, and every
// quote, backslash and question mark (trigraphs) as an octal escape.
std::string literal(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
            out += char(c);
        } else {
            char esc[8];
            snprintf(esc, sizeof esc, "\\%03o", c);
            out += esc;
        }
    }
    return out + "\"";
}

bool number(const std::string& s, unsigned long* out) {
    char* end = nullptr;
    *out = strtoul(s.c_str(), &end, 0);
    return !s.empty() && *end == 0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc > 1 && std::string(argv[1]) == "--list") {
        QStringList args;
        for (int i = 1; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        return generateGameList(args);
    }
    if (argc != 3) {
        fprintf(stderr, "usage: %s gamedb.tsv out.inc\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::ostringstream md, x32;
    int mdRows = 0, x32Rows = 0, lineNo = 0;
    std::string line;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> f = split(line);
        unsigned long size = 0, key = 0, reserved = 0;
        if (f.size() != 8 || !number(f[5], &size) || !number(f[6], &key) ||
            !number(f[7], &reserved) || size == 0 || (f[0] != "md" && f[0] != "32x")) {
            fprintf(stderr, "%s:%d: bad row\n", argv[1], lineNo);
            return 1;
        }
        if (f[0] == "md") {
            md << "    {" << literal(f[1]) << ", " << literal(f[2]) << ", " << literal(f[3]) << ", "
               << literal(f[4]) << ", 0x" << std::hex << size << "u, 0x" << key << "u},\n"
               << std::dec;
            ++mdRows;
        } else {
            x32 << "    {0x" << std::hex << size << "u, 0x" << key << "u, 0x" << reserved << "u, "
                << std::dec << literal(f[1]) << "},\n";
            ++x32Rows;
        }
    }
    std::ofstream out(argv[2]);
    out << "// Generated from core/gamedb.tsv by roduvo-gamedb-gen. Do not edit.\n"
        << "const GameRecord gameTable[] = {\n"
        << md.str() << "};\n"
        << "const int gameTableRows = " << mdRows << ";\n"
        << "const Game32xRecord game32xTable[] = {\n"
        << x32.str() << "};\n"
        << "const int game32xTableRows = " << x32Rows << ";\n";
    return out ? 0 : 1;
}
