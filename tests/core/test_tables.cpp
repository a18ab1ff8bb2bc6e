// The tables that the program's lists are made from agree with the files
// that carry them to users: the board table with the mapper folder, the
// CLI's option table with its manual page and its completion.
#include "cartridge/boards.h"
#include "cli/cli_table.h"
#include "test_support.h"

#include <gtest/gtest.h>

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
    const std::string page = text(RODUVO_SOURCE_DIR "/dist/roduvo-cli.1.in");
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
    // Any other type is the last board, as the tab has always read it.
    EXPECT_STREQ(boardOfType(2).script, "homebrew.nut");
    EXPECT_STREQ(boardOfType(7).script, "homebrew.nut");
    EXPECT_STREQ(boardOfType(-1).script, "homebrew.nut");
    ASSERT_NE(boardNamed("SSF2"), nullptr);
    EXPECT_EQ(boardNamed("SSF2")->type, 1);
    EXPECT_EQ(boardNamed("ssf"), nullptr);
    EXPECT_EQ(boardNamed(""), nullptr);
}
