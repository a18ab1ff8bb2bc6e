// The emulated flash chips against the facts, cycle by cycle: autoselect and
// CFI answers (and what crossed D0/D1 make of them), programs that only
// clear bits, DQ7/DQ6/DQ5 while busy, buffer and page programs, the status
// register parts, protected sectors and stuck words, and the log lines.
#include "emulator/chips/flash_cartridge.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A cartridge on a clock the test turns by hand.
struct Bench {
    explicit Bench(const std::string& chip, FlashFaults faults = {}) {
        std::string error;
        cart = FlashCartridge::make(
            chip, faults, 1.0, [this] { return nowNs; },
            [this](const std::string& line) { log.push_back(line); }, &error);
        if (!cart)
            ADD_FAILURE() << error;
    }
    // Word address and data as the command tables give them.
    void cycle(uint32_t word, uint16_t data) {
        nowNs += 500000; // a block of the link
        cart->write(word * 2, data, BusWriteCycle::Word);
    }
    uint16_t at(uint32_t word) { return cart->readWord(word * 2); }
    void wait(uint64_t us) { nowNs += us * 1000; }
    bool logged(const std::string& line) const {
        for (const std::string& l : log)
            if (l == line)
                return true;
        return false;
    }

    std::unique_ptr<FlashCartridge> cart;
    std::vector<std::string> log;
    uint64_t nowNs = 0;
};

void amdUnlock(Bench& b) {
    b.cycle(0x555, 0xAA);
    b.cycle(0x2AA, 0x55);
}

struct IdCase {
    const char* chip;
    bool old;        // unlock at 0x5555/0x2AAA
    bool intel;      // x:90
    uint16_t ids[4]; // words 0, 1, 0x0E, 0x0F
};

class Autoselect : public ::testing::TestWithParam<IdCase> {};

TEST_P(Autoselect, AnswersTheIdsOfTheFactsAndResetsToTheArray) {
    const IdCase& c = GetParam();
    Bench b(c.chip);
    ASSERT_TRUE(b.cart);
    b.cart->load(std::vector<uint8_t>(64, 0x12), nullptr);
    ASSERT_EQ(b.at(0), 0x1212);
    if (c.intel) {
        b.cycle(0, 0x90);
    } else {
        b.cycle(c.old ? 0x5555 : 0x555, 0xAA);
        b.cycle(c.old ? 0x2AAA : 0x2AA, 0x55);
        b.cycle(c.old ? 0x5555 : 0x555, 0x90);
    }
    EXPECT_EQ(b.at(0), c.ids[0]);
    EXPECT_EQ(b.at(1), c.ids[1]);
    EXPECT_EQ(b.at(0x0E), c.ids[2]);
    EXPECT_EQ(b.at(0x0F), c.ids[3]);
    EXPECT_EQ(b.at(2), 0x0000) << "sector 0 is not protected";
    EXPECT_TRUE(b.logged("FLASH autoselect"));
    b.cycle(0, c.intel ? 0xFF : 0xF0);
    EXPECT_EQ(b.at(0), 0x1212);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, Autoselect,
    ::testing::Values(IdCase{"mx29f1610", true, false, {0x00C2, 0x00F1, 0, 0}},
                      IdCase{"mx29l3211", true, false, {0x00C2, 0x00F9, 0, 0}},
                      IdCase{"s29gl064n", false, false, {0x0001, 0x227E, 0x220C, 0x2201}},
                      IdCase{"m29w320", false, false, {0x0020, 0x22CA, 0, 0}},
                      IdCase{"mx29lv640", false, false, {0x00C2, 0x22CB, 0, 0}},
                      IdCase{"28f400", false, true, {0x0089, 0x4471, 0, 0}},
                      IdCase{"2xm29f160", false, false, {0x0020, 0x224B, 0, 0}}),
    [](const auto& info) { return std::string(info.param.chip); });

TEST(FlashChips, OldPartsIgnoreTheNewUnlockAddresses) {
    Bench b("mx29f1610");
    amdUnlock(b);
    b.cycle(0x555, 0x90);
    EXPECT_EQ(b.at(0), 0xFFFF) << "still the array";
}

TEST(FlashChips, CfiAnswersQryAndCrossedLinesReadItAs525155A) {
    for (bool crossed : {false, true}) {
        FlashFaults faults;
        faults.swapD0D1 = crossed;
        Bench b("s29gl064n", faults);
        b.cycle(0x55, 0x98); // 0x98 has D0 = D1 = 0: it passes crossed lines unchanged
        EXPECT_EQ(b.at(0x10), crossed ? 0x52 : 0x51);
        EXPECT_EQ(b.at(0x11), crossed ? 0x51 : 0x52);
        EXPECT_EQ(b.at(0x12), crossed ? 0x5A : 0x59);
        if (!crossed) {
            EXPECT_EQ(b.at(0x13), 0x0002) << "AMD command set";
            EXPECT_EQ(b.at(0x27), 23) << "8 MB";
            EXPECT_EQ(b.at(0x2A), 5) << "32-byte buffer";
            EXPECT_EQ(b.at(0x2C), 1);
            EXPECT_EQ(b.at(0x2D), 127);
            EXPECT_EQ(b.at(0x2F), 0x00);
            EXPECT_EQ(b.at(0x30), 0x01) << "64 KB = 0x100 x 256";
        }
        b.cycle(0, 0xF0);
        EXPECT_EQ(b.at(0x10), 0xFFFF);
    }
}

TEST(FlashChips, CrossedLinesNeedTheUnlockBytesCrossed) {
    FlashFaults faults;
    faults.swapD0D1 = true;
    Bench b("2xm29f160", faults);
    amdUnlock(b);
    b.cycle(0x555, 0x90);
    EXPECT_EQ(b.at(1), 0xFFFF) << "AA and 55 reach the chip as A9 and 56";
    b.cycle(0x555, 0xA9);
    b.cycle(0x2AA, 0x56);
    b.cycle(0x555, 0x90);
    EXPECT_EQ(b.at(1), 0x224B) << "crossed twice: the unlock the chip knows";
}

TEST(FlashChips, ProgramOnlyClearsBitsAndPollingShowsDq7Dq6) {
    Bench b("mx29lv640");
    std::vector<uint8_t> image(16, 0xFF);
    image[0] = 0x0F;
    image[1] = 0xF0; // word 0 = 0x0FF0
    b.cart->load(image, nullptr);
    amdUnlock(b);
    b.cycle(0x555, 0xA0);
    b.cart->write(0, 0x0F70, BusWriteCycle::Word); // read before its 11 us pass
    const uint16_t first = b.at(0), second = b.at(0);
    EXPECT_EQ(first & 0x80, 0x80) << "DQ7 = the complement of the datum's bit 7 (0)";
    EXPECT_NE(first & 0x40, second & 0x40) << "DQ6 toggles with every read cycle";
    EXPECT_EQ(first & 0x20, 0) << "no DQ5 within the time limit";
    b.wait(11);
    EXPECT_EQ(b.at(0), 0x0FF0 & 0x0F70) << "programming ANDs";
    EXPECT_TRUE(b.logged("FLASH program 0x000000 = 0x0F70"));
}

TEST(FlashChips, SectorEraseTakesItsTimeAndTogglesDq2InsideTheSector) {
    Bench b("s29gl064n");
    b.cart->load(std::vector<uint8_t>(0x30000, 0x00), nullptr);
    amdUnlock(b);
    b.cycle(0x555, 0x80);
    amdUnlock(b);
    b.cycle(0x8000, 0x30); // word 0x8000 = byte 0x010000: sector 1
    EXPECT_TRUE(b.logged("FLASH sector erase 0x010000"));
    const uint16_t in1 = b.at(0x8000), in2 = b.at(0x8001);
    EXPECT_EQ(in1 & 0x80, 0) << "DQ7 = 0 while erasing";
    EXPECT_EQ(in1 & 0x08, 0x08) << "DQ3: the erase has begun";
    EXPECT_NE(in1 & 0x04, in2 & 0x04) << "DQ2 toggles inside the sector";
    const uint16_t out1 = b.at(0), out2 = b.at(1);
    EXPECT_EQ(out1 & 0x04, out2 & 0x04) << "... and not outside it";
    b.wait(499000);
    EXPECT_NE(b.at(0x8000), 0xFFFF) << "0.5 s typical";
    b.wait(2000);
    EXPECT_EQ(b.at(0x8000), 0xFFFF);
    EXPECT_EQ(b.at(0xFFFF), 0xFFFF);
    EXPECT_EQ(b.at(0x7FFF), 0x0000) << "sector 0 untouched";
    EXPECT_EQ(b.at(0x10000), 0x0000) << "sector 2 untouched";
}

TEST(FlashChips, WriteBufferProgramsItsWordsAndLogsThem) {
    Bench b("s29gl064n");
    amdUnlock(b);
    b.cycle(0x80, 0x25);
    b.cycle(0x80, 3); // 4 words
    for (uint32_t i = 0; i < 4; ++i)
        b.cycle(0x80 + i, uint16_t(0x1000 + i));
    b.cycle(0x80, 0x29);
    EXPECT_TRUE(b.logged("FLASH buffer program 0x000100 (4 words)"));
    b.wait(240);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(b.at(0x80 + i), 0x1000 + i);
}

TEST(FlashChips, AWordOutsideTheBufferPageAbortsTheLoad) {
    Bench b("s29gl064n");
    amdUnlock(b);
    b.cycle(0x80, 0x25);
    b.cycle(0x80, 1);
    b.cycle(0x80, 0x1234);
    b.cycle(0x90, 0x5678); // another 16-word page
    EXPECT_EQ(b.at(0x80) & 0x02, 0x02) << "DQ1: aborted";
    amdUnlock(b);
    b.cycle(0x555, 0xF0);
    EXPECT_EQ(b.at(0x80), 0xFFFF) << "nothing programmed";
}

TEST(FlashChips, UnlockBypassTakesTwoCyclesAWord) {
    Bench b("m29w320");
    amdUnlock(b);
    b.cycle(0x555, 0x20);
    for (uint32_t i = 0; i < 3; ++i) {
        b.cycle(0, 0xA0);
        b.cycle(i, uint16_t(0xA000 + i));
    }
    b.cycle(0, 0x90);
    b.cycle(0, 0x00);
    EXPECT_TRUE(b.logged("FLASH unlock bypass"));
    EXPECT_TRUE(b.logged("FLASH program 0x000004 = 0xA002 (bypass)"));
    EXPECT_TRUE(b.logged("FLASH unlock bypass exit"));
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(b.at(i), 0xA000 + i);
}

TEST(FlashChips, OldPagesCloseAfterTheirLoadTimeAndReportInTheStatusRegister) {
    Bench b("mx29f1610");
    b.cycle(0x5555, 0xAA);
    b.cycle(0x2AAA, 0x55);
    b.cycle(0x5555, 0xA0);
    // Two loads 50 us apart share the page; a third after 110 us of quiet
    // finds it closed and being programmed.
    b.cart->write(0, 0x1111, BusWriteCycle::Word);
    b.wait(50);
    b.cart->write(2, 0x2222, BusWriteCycle::Word);
    b.wait(110);
    b.cart->write(4, 0x3333, BusWriteCycle::Word);
    EXPECT_TRUE(b.logged("FLASH page program 0x000000 (2 words)"));
    EXPECT_EQ(b.at(0), 0x0000) << "busy: status register bit 7 clear";
    b.wait(28);
    EXPECT_EQ(b.at(0), 0x0080) << "ready, no error, still the status register";
    b.cycle(0x5555, 0xAA);
    b.cycle(0x2AAA, 0x55);
    b.cycle(0x5555, 0xF0);
    EXPECT_EQ(b.at(0), 0x1111);
    EXPECT_EQ(b.at(1), 0x2222);
    EXPECT_EQ(b.at(2), 0xFFFF) << "the late word was not loaded";
}

TEST(FlashChips, IntelProgramsAndErasesThroughItsStatusRegister) {
    Bench b("28f400");
    b.cycle(0x100, 0x40);
    b.cycle(0x100, 0xBEEF);
    EXPECT_EQ(b.at(0x100), 0x0000) << "busy";
    b.wait(10);
    EXPECT_EQ(b.at(0x100), 0x0080);
    b.cycle(0, 0xFF);
    EXPECT_EQ(b.at(0x100), 0xBEEF);
    b.cycle(0x2000, 0x20); // byte 0x4000: the first 8 KB parameter block
    b.cycle(0x2000, 0xD0);
    EXPECT_TRUE(b.logged("FLASH block erase 0x004000"));
    b.cycle(0x2000, 0x20);
    b.wait(1000000);
    EXPECT_EQ(b.at(0), 0x0080);
    b.cycle(0x3000, 0x20);
    b.cycle(0x3000, 0xFF); // not a confirm
    EXPECT_EQ(b.at(0) & 0x30, 0x30) << "command sequence error";
    b.cycle(0, 0x50);
    EXPECT_EQ(b.at(0), 0x0080);
}

TEST(FlashChips, ProtectedSectorsRefuseAndSayItInAutoselect) {
    FlashFaults faults;
    faults.protectedSectors = {1};
    Bench b("s29gl064n", faults);
    amdUnlock(b);
    b.cycle(0x555, 0x90);
    EXPECT_EQ(b.at(0x8002), 0x0001) << "word 2 of sector 1: protected";
    EXPECT_EQ(b.at(0x0002), 0x0000);
    b.cycle(0, 0xF0);
    amdUnlock(b);
    b.cycle(0x555, 0xA0);
    b.cycle(0x8000, 0x0000);
    EXPECT_TRUE(b.logged("FLASH program 0x010000 = 0x0000 refused: sector 1 is protected"));
    b.wait(2);
    EXPECT_EQ(b.at(0x8000), 0xFFFF) << "back to the array, unchanged";
}

TEST(FlashChips, AStuckWordRunsToItsLimitAndHoldsDq5UntilReset) {
    FlashFaults faults;
    faults.stuckAddresses = {0x000200};
    Bench b("mx29lv640", faults);
    amdUnlock(b);
    b.cycle(0x555, 0xA0);
    b.cycle(0x100, 0x1234);
    b.wait(200);
    const uint16_t s1 = b.at(0x100), s2 = b.at(0x100);
    EXPECT_EQ(s1 & 0x20, 0x20) << "DQ5";
    EXPECT_NE(s1 & 0x40, s2 & 0x40) << "still toggling";
    amdUnlock(b); // ignored until the reset
    b.cycle(0, 0xF0);
    EXPECT_EQ(b.at(0x100), 0xFFFF) << "the word never programmed";
}

TEST(FlashChips, StProgramsOfAZeroBackToOneSetDq5) {
    Bench st("m29w320");
    std::vector<uint8_t> image(2, 0x00);
    st.cart->load(image, nullptr);
    amdUnlock(st);
    st.cycle(0x555, 0xA0);
    st.cycle(0, 0x00FF);
    st.wait(200);
    EXPECT_EQ(st.at(0) & 0x20, 0x20);
}

TEST(FlashChips, TwoChipsAnswerApartAndAMirroredChipTwice) {
    Bench two("2xm29f160");
    ASSERT_EQ(two.cart->size(), 4u << 20);
    const uint32_t second = 0x100000; // word of byte 0x200000
    two.cycle(second + 0x555, 0xAA);
    two.cycle(second + 0x2AA, 0x55);
    two.cycle(second + 0x555, 0x90);
    EXPECT_EQ(two.at(second + 1), 0x224B);
    EXPECT_EQ(two.at(1), 0xFFFF) << "the first chip stays in read mode";

    FlashFaults mirror;
    mirror.mirror = true;
    Bench one("mx29f1610", mirror);
    ASSERT_EQ(one.cart->size(), 4u << 20);
    one.cycle(0x5555, 0xAA);
    one.cycle(0x2AAA, 0x55);
    one.cycle(0x5555, 0x90);
    EXPECT_EQ(one.at(second + 1), 0x00F1) << "A21 not decoded: the same chip";
}

TEST(FlashChips, FaultsThatDoNotFitTheCartridgeAreRefused) {
    std::string error;
    FlashFaults faults;
    faults.protectedSectors = {70};
    EXPECT_FALSE(FlashCartridge::make(
        "2xm29f160", faults, 1, [] { return 0; }, nullptr, &error));
    EXPECT_NE(error.find("70 sectors"), std::string::npos) << error;
    faults = {};
    faults.stuckAddresses = {0x80000};
    EXPECT_FALSE(FlashCartridge::make(
        "28f400", faults, 1, [] { return 0; }, nullptr, &error));
    EXPECT_NE(error.find("0x080000"), std::string::npos) << error;
    EXPECT_FALSE(FlashCartridge::make(
        "29f999", {}, 1, [] { return 0; }, nullptr, &error));
}

} // namespace
