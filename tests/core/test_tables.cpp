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
