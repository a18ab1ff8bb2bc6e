// The tables that the program's lists are made from agree with the files
// that carry them to users: the board table with the mapper folder, the
// CLI's option table with its manual page and its completion.
#include "cartridge/boards.h"
#include "cli/cli_table.h"
#include "core/job_json.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <set>
#include <string>

using namespace testsupport;

namespace {

std::string text(const std::string& path) {
    const std::vector<uint8_t> bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// An option as groff writes it: every '-' escaped.
std::string inManualPage(const std::string& option) {
    std::string escaped;
    for (char c : option)
        escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    return escaped;
}

} // namespace

TEST(Tables, EveryBoardHasItsScriptAndEveryScriptItsBoard) {
    std::set<std::string> scripts;
    DIR* d = opendir(RODUVO_SOURCE_DIR "/mapper");
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".nut") == 0)
            scripts.insert(name);
    }
    closedir(d);
    std::set<std::string> fromTable;
    for (const BoardRow& board : kBoards)
        fromTable.insert(board.script);
    EXPECT_EQ(scripts, fromTable);
    // And the build put each beside the programs.
    for (const BoardRow& board : kBoards)
        EXPECT_TRUE(fileExists(buildDir() + "/mapper/" + board.script)) << board.script;
}

TEST(Tables, TheManualPageNamesEveryCommandAndOption) {
    const std::string page = text(buildDir() + "/dist/roduvo-cli.1");
    for (const CliOptionRow& option : kCliOptions) {
        EXPECT_NE(page.find(inManualPage(std::string("--") + option.longName)), std::string::npos)
            << "--" << option.longName;
        if (option.shortName) {
            EXPECT_NE(page.find(inManualPage(std::string("-") + option.shortName)),
                      std::string::npos)
                << "-" << option.shortName;
        }
    }
    for (const CliCommandRow& command : kCliCommands)
        EXPECT_NE(page.find(".B " + inManualPage(command.name)), std::string::npos) << command.name;
}

TEST(Tables, TheCompletionOffersEveryCommandOptionAndBoard) {
    const std::string completion = text(buildDir() + "/dist/roduvo-cli.bash-completion");
    EXPECT_EQ(completion.find('@'), std::string::npos);
    for (const CliOptionRow& option : kCliOptions)
        EXPECT_NE(completion.find(std::string("--") + option.longName), std::string::npos)
            << option.longName;
    for (const CliCommandRow& command : kCliCommands)
        EXPECT_NE(completion.find(std::string(command.name) + ")"), std::string::npos)
            << command.name;
    for (const BoardRow& board : kBoards)
        EXPECT_NE(completion.find(board.name), std::string::npos) << board.name;
    EXPECT_NE(completion.find("40Mbit"), std::string::npos);
    EXPECT_NE(completion.find("128K"), std::string::npos);
    EXPECT_NE(completion.find("sram eep auto"), std::string::npos);
    EXPECT_NE(completion.find(" codemasters:24c65"), std::string::npos);
    EXPECT_NE(completion.find(" acclaim1-d0:x24c01"), std::string::npos);
}

TEST(Tables, BoardsByTypeAndByName) {
    EXPECT_STREQ(boardOfType(0).script, "normal.nut");
    EXPECT_STREQ(boardOfType(1).script, "ssf2.nut");
    // Any other type is the board the table flags for it (homebrew, as the
    // tab has always read it), not whichever row happens to be last.
    EXPECT_STREQ(boardOfType(2).script, "homebrew.nut");
    EXPECT_STREQ(boardOfType(7).script, "homebrew.nut");
    EXPECT_STREQ(boardOfType(-1).script, "homebrew.nut");
    EXPECT_TRUE(boardOfType(99).fallback);
    for (const BoardRow& board : kBoards)
        EXPECT_EQ(&boardOfType(board.type), &board) << board.name;
    ASSERT_NE(boardNamed("SSF2"), nullptr);
    EXPECT_EQ(boardNamed("SSF2")->type, 1);
    EXPECT_EQ(boardNamed("ssf"), nullptr);
    EXPECT_EQ(boardNamed(""), nullptr);
}

// The completion as bash runs it: after a command it offers that command's
// options and the global ones, which every command takes; before one, only
// the global ones.
TEST(Tables, TheCompletionOffersTheGlobalOptionsAfterACommand) {
    const auto offered = [](const std::string& line) {
        const std::string script =
            "source /usr/share/bash-completion/bash_completion\n"
            "source '" +
            buildDir() +
            "/dist/roduvo-cli.bash-completion'\n"
            "COMP_LINE='" +
            line +
            "'; COMP_POINT=${#COMP_LINE}\n"
            "read -ra COMP_WORDS <<< \"$COMP_LINE\"; COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
            "_roduvo_cli roduvo-cli \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
            "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
        const ProcessResult r = run({"/bin/bash", "-c", script});
        EXPECT_EQ(r.status, 0) << r.err;
        std::set<std::string> words;
        std::string word;
        for (char c : r.out)
            if (c == '\n')
                words.insert(word), word.clear();
            else
                word += c;
        return words;
    };
    std::set<std::string> globals;
    for (const CliOptionRow& option : kCliOptions)
        if (option.global)
            globals.insert(std::string("--") + option.longName);
    for (const CliCommandRow& command : kCliCommands) {
        const std::set<std::string> words =
            offered(std::string("roduvo-cli ") + command.name + " --");
        for (const std::string& global : globals)
            EXPECT_EQ(words.count(global), 1u) << command.name << ": " << global;
        for (const CliCommandOption& option : command.options) {
            if (option.option == CliOption::None)
                break;
            EXPECT_EQ(words.count(std::string("--") + cliOptionRow(option.option).longName), 1u)
                << command.name << ": " << cliOptionRow(option.option).longName;
        }
    }
    // After an option's value too, and before the command only the globals.
    EXPECT_EQ(offered("roduvo-cli dump-rom --size 4M --d").count("--drive"), 1u);
    EXPECT_EQ(offered("roduvo-cli --"), globals);
}

// The manual page's OPTIONS are the option table's rows, in order, with
// their values: the global ones first, then the commands'; its EXIT STATUS
// is the exit table's; its JSON OUTPUT names every key an object has.
TEST(Tables, TheManualPagesOptionsAndExitStatusAreTheTables) {
    const std::string page = text(buildDir() + "/dist/roduvo-cli.1");
    const auto section = [&](const std::string& from, const std::string& to) {
        const size_t a = page.find(from), b = page.find(to, a);
        EXPECT_NE(a, std::string::npos) << from;
        return a == std::string::npos ? std::string() : page.substr(a, b - a);
    };
    // The line after each .TP of a section.
    const auto headings = [](const std::string& part) {
        std::vector<std::string> lines;
        for (size_t at = part.find(".TP\n"); at != std::string::npos;
             at = part.find(".TP\n", at + 1)) {
            const size_t start = at + 4;
            lines.push_back(part.substr(start, part.find('\n', start) - start));
        }
        return lines;
    };
    std::vector<std::string> expected;
    for (bool global : {true, false})
        for (const CliOptionRow& row : kCliOptions) {
            if (row.global != global)
                continue;
            std::string heading;
            if (row.shortName)
                heading += "\\fB" + inManualPage(std::string("-") + row.shortName) + "\\fR, ";
            heading += "\\fB" + inManualPage(std::string("--") + row.longName) + "\\fR";
            if (row.value) {
                // FILE|DIR|- : placeholders in italics, words in bold.
                std::string value = row.value, shown;
                size_t from = 0;
                for (size_t bar = 0; bar != std::string::npos; from = bar + 1) {
                    bar = value.find('|', from);
                    const std::string word = value.substr(from, bar - from);
                    const bool placeholder =
                        word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
                    shown += std::string(shown.empty() ? "" : "|") +
                             (placeholder ? "\\fI" : "\\fB") + inManualPage(word) + "\\fR";
                }
                heading += " " + shown;
            }
            expected.push_back(heading);
        }
    EXPECT_EQ(headings(section(".SH OPTIONS", ".SH BOARD SCRIPTS")), expected);

    std::vector<std::string> codes;
    for (const CliExitRow& row : kCliExitStatus)
        codes.push_back(std::string(".B ") + row.code);
    EXPECT_EQ(headings(section(".SH EXIT STATUS", ".SH ENVIRONMENT")), codes);

    const std::string json = section(".SH JSON OUTPUT", ".SH EXIT STATUS");
    for (const char* const* key = kJobJsonKeys; *key; ++key)
        EXPECT_NE(json.find(std::string(".B ") + *key + "\n"), std::string::npos) << *key;
    // And --help's exit status is the table's.
    ProcessResult help = run({program("roduvo-cli"), "--help"});
    std::replace(help.out.begin(), help.out.end(), '\n', ' '); // wrapped on words
    for (const CliExitRow& row : kCliExitStatus)
        EXPECT_NE(help.out.find(std::string(row.code) + " " + row.help), std::string::npos)
            << row.code;
}

// The manual pages as built name every board of the table, from the table.
TEST(Tables, TheManualPagesNameEveryBoard) {
    for (const char* page : {"roduvo.1", "roduvo-cli.1", "roduvo-emu.1"}) {
        const std::string built = text(buildDir() + "/dist/" + page);
        EXPECT_EQ(built.find("%BOARD_"), std::string::npos) << page;
        for (const BoardRow& board : kBoards) {
            const bool window = std::string(page) == "roduvo.1";
            const bool emulator = std::string(page) == "roduvo-emu.1";
            if (!emulator) {
                EXPECT_NE(built.find(inManualPage(board.script)), std::string::npos)
                    << page << " " << board.script;
            }
            const std::string shown = window ? board.label : board.name;
            EXPECT_NE(built.find(inManualPage(shown)), std::string::npos) << page << " " << shown;
        }
    }
    const std::string emulator = text(buildDir() + "/dist/roduvo-emu.1");
    for (const BoardRow& board : kBoards)
        EXPECT_NE(emulator.find(std::string(".B ") + board.name + "\n"), std::string::npos)
            << "the Boards section describes " << board.name;
}

// The lanes a save job takes: the user's word first, then the header's
// field, the script's, the board's; none of them: assumed odd, not known.
TEST(Tables, SaveLanesComeFromWhoKnows) {
    SaveRamField declared;
    declared.status = SaveRamField::Present;
    declared.layout = SaveRamLayout::Word;
    const SaveRamField none;
    using From = SaveLanesChoice::From;
    const struct {
        SaveWiring user;
        const SaveRamField* header;
        SaveWiring script, board;
        From from;
        SaveRamLayout lanes;
    } cases[] = {
        {SaveWiring::EvenBytes, &declared, SaveWiring::OddBytes, SaveWiring::OddBytes, From::User,
         SaveRamLayout::EvenBytes},
        {SaveWiring::Unknown, &declared, SaveWiring::EvenBytes, SaveWiring::Unknown, From::Header,
         SaveRamLayout::Word},
        {SaveWiring::Unknown, &none, SaveWiring::EvenBytes, SaveWiring::Word, From::Script,
         SaveRamLayout::EvenBytes},
        {SaveWiring::Unknown, &none, SaveWiring::Unknown, SaveWiring::Word, From::Board,
         SaveRamLayout::Word},
        {SaveWiring::Unknown, &none, SaveWiring::Unknown, SaveWiring::Unknown, From::Assumed,
         SaveRamLayout::OddBytes},
    };
    for (const auto& c : cases) {
        const SaveLanesChoice choice = chooseSaveLanes(c.user, *c.header, c.script, c.board);
        EXPECT_EQ(int(choice.from), int(c.from));
        EXPECT_EQ(int(choice.lanes), int(c.lanes));
        EXPECT_EQ(choice.known(), c.from != From::Assumed);
    }
    SaveWiring wiring = SaveWiring::Unknown;
    for (const char* word : {"odd", "even", "both"}) {
        ASSERT_TRUE(parseSaveWiring(word, &wiring)) << word;
        EXPECT_STREQ(saveWiringName(wiring), word);
    }
    EXPECT_FALSE(parseSaveWiring("EVEN", &wiring));
    EXPECT_FALSE(parseSaveWiring("", &wiring));
}
