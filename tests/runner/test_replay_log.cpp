// The log of a dump script's reads and writes (runner/replay_log.h): which
// board state each range of the image was read in, what takes the board
// from one state to another, and which scripts cannot be read again
// without running them.
#include "runner/replay_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <tuple>

namespace {

void write(ReplayLog& log, std::initializer_list<std::pair<uint32_t, uint16_t>> writes) {
    std::vector<int32_t> addresses, values;
    for (const auto& [a, v] : writes) {
        addresses.push_back(int32_t(a));
        values.push_back(v);
    }
    log.wrote(addresses.data(), values.data(), addresses.size());
}

std::string text(const BoardState& state) {
    std::string s;
    for (const BoardWrite& w : state) {
        char one[32];
        snprintf(one, sizeof one, "%s%X=%u", s.empty() ? "" : " ", w.address, w.value);
        s += one;
    }
    return s;
}

std::string text(const BoardTransition& t) {
    return (t.reset ? std::string("reset") + (t.writes.empty() ? "" : " ") : std::string()) +
           text(t.writes);
}

} // namespace

// An SSF2-like script: page 0 as the board was found, then pages through
// window 1, then every register put back. Each range of the image comes
// with the state it was read in, and reads that go on with the board
// unchanged are one piece.
TEST(ReplayLog, EachRangeHasTheStateItWasReadIn) {
    ReplayLog log;
    log.read(0, 0, 0x40000);
    log.read(0x40000, 0x40000, 0x40000); // goes on: one read
    write(log, {{0xA130F3, 8}});
    log.read(0x80000, 0x80000, 0x80000);
    write(log, {{0xA130F3, 9}});
    log.read(0x100000, 0x80000, 0x1000);
    write(log, {{0xA130F3, 1}, {0xA130F5, 2}});
    ASSERT_TRUE(log.replayable()) << log.whyNot();
    EXPECT_EQ(log.readCount(), 3u);
    EXPECT_EQ(text(log.last()), "A130F3=1 A130F5=2");

    const struct {
        uint32_t offset, length;
        std::vector<std::tuple<uint32_t, uint32_t, uint32_t, std::string>> pieces;
    } cases[] = {
        {0, 0x1000, {{0, 0, 0x1000, ""}}},
        {0x7F000, 0x2000, {{0x7F000, 0x7F000, 0x1000, ""}, {0x80000, 0x80000, 0x1000, "A130F3=8"}}},
        {0xFF800,
         0x1800,
         {{0xFF800, 0xFF800, 0x800, "A130F3=8"}, {0x100000, 0x80000, 0x1000, "A130F3=9"}}},
        {0x100000, 0x1000, {{0x100000, 0x80000, 0x1000, "A130F3=9"}}},
    };
    for (const auto& c : cases) {
        std::vector<ReplayLog::Piece> pieces;
        ASSERT_TRUE(log.pieces(c.offset, c.length, &pieces)) << c.offset;
        ASSERT_EQ(pieces.size(), c.pieces.size()) << c.offset;
        for (size_t i = 0; i < pieces.size(); ++i) {
            const auto& [image, bus, length, state] = c.pieces[i];
            EXPECT_EQ(pieces[i].imageOffset, image) << c.offset;
            EXPECT_EQ(pieces[i].busAddress, bus) << c.offset;
            EXPECT_EQ(pieces[i].length, length) << c.offset;
            EXPECT_EQ(text(log.state(pieces[i].state)), state) << c.offset;
        }
    }
    // Past what was read, nothing.
    std::vector<ReplayLog::Piece> pieces;
    EXPECT_FALSE(log.pieces(0x100800, 0x1000, &pieces));
    EXPECT_FALSE(log.pieces(0x200000, 1, &pieces));
}

// From one state to another: only the registers that change, and a reset
// (the device init) when a register must go back to how the job found it.
TEST(ReplayLog, TransitionsWriteOnlyWhatChanges) {
    const BoardState found;
    const BoardState saveOn{{0xA130F1, 1}};
    const BoardState saveOff{{0xA130F1, 0}};
    const BoardState paged{{0xA130F3, 8}, {0xA130F5, 2}};
    const BoardState pagedOn{{0xA130F3, 8}, {0xA130F5, 2}, {0xA130F1, 1}};
    const struct {
        const char* name;
        const BoardState& from;
        const BoardState& to;
        const char* transition;
    } cases[] = {
        {"same", saveOn, saveOn, ""},
        {"from the found state", found, paged, "A130F3=8 A130F5=2"},
        {"one register changes", saveOn, saveOff, "A130F1=0"},
        {"one more register", paged, pagedOn, "A130F1=1"},
        {"back to the found state", saveOff, found, "reset"},
        {"a register left as found", pagedOn, saveOn, "reset A130F1=1"},
    };
    for (const auto& c : cases) {
        const BoardTransition t = boardTransition(c.from, c.to);
        EXPECT_EQ(text(t), c.transition) << c.name;
        EXPECT_EQ(t.empty(), std::string(c.transition).empty()) << c.name;
    }
}

// A register's last write is its state, in the order of the last writes;
// the low 16 bits are what the dumper puts on the bus.
TEST(ReplayLog, TheLastWriteOfARegisterCounts) {
    ReplayLog log;
    write(log, {{0xA130F3, 1}, {0xA130F5, 2}});
    write(log, {{0xA130F3, 7}});
    const int32_t address = 0xA130F7, value = 0x10005;
    log.wrote(&address, &value, 1);
    EXPECT_EQ(text(log.last()), "A130F5=2 A130F3=7 A130F7=5");
}

// What cannot be read again without the script: writes that reach the same
// byte from different addresses, reads that leave a gap in the image, and
// logs past their bounds. Once not replayable, always.
TEST(ReplayLog, SomeScriptsAreNotReplayable) {
    const struct {
        const char* name;
        std::function<void(ReplayLog&)> script;
        const char* why;
    } cases[] = {
        {"a word and a byte of it",
         [](ReplayLog& log) {
             write(log, {{0xA130F0, 1}, {0xA130F1, 0}});
         },
         "writes at 0xA130F0 and 0xA130F1 reach the same byte"},
        {"a byte and the word over it, in two commands",
         [](ReplayLog& log) {
             write(log, {{0xA130F3, 1}});
             write(log, {{0xA130F2, 0x0100}});
         },
         "writes at 0xA130F3 and 0xA130F2 reach the same byte"},
        {"a gap in the image",
         [](ReplayLog& log) {
             log.read(0, 0, 0x1000);
             log.read(0x2000, 0x2000, 0x1000);
         },
         "the script's reads do not follow each other in the image"},
        {"too many states",
         [](ReplayLog& log) {
             for (size_t i = 0; i < ReplayLog::kMaxStates; ++i)
                 write(log, {{0xA130F3, uint16_t(i)}});
         },
         "the script wrote the board's registers too often"},
        {"too many reads",
         [](ReplayLog& log) {
             // Every other read from another address: none of them merge.
             for (uint32_t i = 0; i <= ReplayLog::kMaxReads; ++i)
                 log.read(i * 2, (i % 2) * 0x100000 + i * 2, 2);
         },
         "the script made too many reads"},
    };
    for (const auto& c : cases) {
        ReplayLog log;
        c.script(log);
        EXPECT_FALSE(log.replayable()) << c.name;
        EXPECT_EQ(log.whyNot(), c.why) << c.name;
        write(log, {{0xA130F9, 1}});
        EXPECT_FALSE(log.replayable()) << c.name;
    }
    // Distinct registers side by side are fine: odd addresses are bytes.
    ReplayLog fine;
    write(fine, {{0xA130F1, 1}, {0xA130F3, 2}, {0xA130F4, 0x0304}});
    fine.read(0, 0, 0x100);
    EXPECT_TRUE(fine.replayable()) << fine.whyNot();
}

// A script that reads a byte at a time logs one read, not four million.
TEST(ReplayLog, ReadsThatGoOnAreOne) {
    ReplayLog log;
    for (uint32_t a = 0; a < 0x10000; ++a)
        log.read(a, a, 1);
    EXPECT_EQ(log.readCount(), 1u);
    write(log, {{0xA130F1, 1}});
    log.read(0x10000, 0x10000, 0x100); // the same addresses on, another state
    EXPECT_EQ(log.readCount(), 2u);
    std::vector<ReplayLog::Piece> pieces;
    ASSERT_TRUE(log.pieces(0xFFFF, 2, &pieces));
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].length, 1u);
    EXPECT_EQ(text(log.state(pieces[1].state)), "A130F1=1");
}
