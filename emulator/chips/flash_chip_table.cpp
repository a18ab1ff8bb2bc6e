// The chips of the emulated flash cartridges, from their data sheets and the
// cartridge facts (IDs, sizes, sector maps, command sets, times). Typical
// times are what an operation takes here; the maxima are when a chip gives
// up. Where a sheet was not at hand the facts' general figures stand in
// (word program 10 us typical, 200 us at most; a sector erase 0.8 s
// typical, 6 s at most) and the row says so.
#include "emulator/chips/flash_chip.h"

namespace {

constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1000 * kUs;

// The smallest n with 2^n >= value (CFI gives its times as powers of two).
uint16_t log2Above(uint64_t value) {
    uint16_t n = 0;
    while ((uint64_t(1) << n) < value)
        ++n;
    return n;
}

// The CFI answer of an AMD-set chip, words from 0x10 on: "QRY", the command
// set, voltages, times (typical 2^n us or ms, maxima typical x 2^n), the
// size, the interface, the buffer, the erase regions, and the primary
// extended table at 0x40 with its boot flag (2 bottom, 3 top, 4 uniform).
std::vector<uint16_t> cfiAnswer(const FlashChipFacts& chip, uint16_t bootFlag) {
    std::vector<uint16_t> words(0x50 - 0x10, 0x0000);
    auto at = [&](uint32_t offset) -> uint16_t& { return words[offset - 0x10]; };
    at(0x10) = 'Q';
    at(0x11) = 'R';
    at(0x12) = 'Y';
    at(0x13) = 0x0002; // AMD/Fujitsu standard command set
    at(0x15) = 0x0040; // primary extended table
    at(0x1B) = 0x0027; // VCC 2.7 V ...
    at(0x1C) = 0x0036; // ... to 3.6 V
    const uint16_t wordTyp = log2Above(chip.wordNs / kUs);
    const uint16_t eraseTyp = log2Above(chip.eraseNs / kMs);
    at(0x1F) = wordTyp;
    at(0x21) = eraseTyp;
    at(0x23) = log2Above(chip.wordMaxNs / kUs / (uint64_t(1) << wordTyp));
    at(0x25) = log2Above(chip.eraseMaxNs / kMs / (uint64_t(1) << eraseTyp));
    if (chip.bufferWords) {
        const uint16_t bufferTyp = log2Above(chip.bufferNs / kUs);
        at(0x20) = bufferTyp;
        at(0x24) = log2Above(chip.bufferMaxNs / kUs / (uint64_t(1) << bufferTyp));
        at(0x2A) = log2Above(chip.bufferWords * 2);
    }
    uint32_t sectors = 0;
    for (const FlashSectorRun& run : chip.sectors)
        sectors += run.count;
    const uint16_t chipTyp = log2Above(chip.eraseNs / kMs * sectors);
    at(0x22) = chipTyp;
    at(0x26) = at(0x25);
    at(0x27) = log2Above(chip.size);
    at(0x28) = 0x0002; // x8/x16
    at(0x2C) = uint16_t(chip.sectors.size());
    uint32_t offset = 0x2D;
    for (const FlashSectorRun& run : chip.sectors) {
        at(offset + 0) = uint16_t((run.count - 1) & 0xFF);
        at(offset + 1) = uint16_t((run.count - 1) >> 8);
        at(offset + 2) = uint16_t((run.size / 256) & 0xFF);
        at(offset + 3) = uint16_t((run.size / 256) >> 8);
        offset += 4;
    }
    at(0x40) = 'P';
    at(0x41) = 'R';
    at(0x42) = 'I';
    at(0x43) = '1';
    at(0x44) = '1';
    at(0x46) = 0x0002; // erase suspend: read and program
    at(0x47) = 0x0001; // sector protection
    at(0x4F) = bootFlag;
    return words;
}

std::vector<FlashChipFacts> makeTable() {
    std::vector<FlashChipFacts> chips;

    // Macronix MX29F1610A: 2 MB, 5 V, 16 sectors of 128 KB, 64-word pages
    // (0.9 ms a page, 7 us a byte), sector erase 1.3 s typical. A page closes
    // 100 us after its last load. The family reports through a status
    // register. Maxima as the MX29F1615's sheet gives them (420 us a word);
    // a 10 s sector limit.
    FlashChipFacts mx29f1610{};
    mx29f1610.option = "mx29f1610";
    mx29f1610.name = "MX29F1610";
    mx29f1610.family = FlashFamily::AmdOld;
    mx29f1610.status = FlashStatusStyle::Register;
    mx29f1610.maker = 0x00C2;
    mx29f1610.device = 0x00F1;
    mx29f1610.size = 2u << 20;
    mx29f1610.sectors = {{16, 128u << 10}};
    mx29f1610.pageWords = 64;
    mx29f1610.pageLoadNs = 100 * kUs;
    mx29f1610.wordNs = 14 * kUs;
    mx29f1610.wordMaxNs = 420 * kUs;
    mx29f1610.eraseNs = 1300 * kMs;
    mx29f1610.eraseMaxNs = 10000 * kMs;
    chips.push_back(mx29f1610);

    // Macronix MX29L3211: 4 MB, 3 V, the same old command set with pages of
    // up to 128 words; the family's 128 KB sectors and times.
    FlashChipFacts mx29l3211 = mx29f1610;
    mx29l3211.option = "mx29l3211";
    mx29l3211.name = "MX29L3211";
    mx29l3211.device = 0x00F9;
    mx29l3211.size = 4u << 20;
    mx29l3211.sectors = {{32, 128u << 10}};
    mx29l3211.pageWords = 128;
    chips.push_back(mx29l3211);

    // Spansion S29GL064N, model 01 (uniform): 8 MB, 128 sectors of 64 KB,
    // IDs 0001 227E 220C 2201, a 16-word write buffer, unlock bypass, CFI.
    // Word 60 us, buffer 240 us, sector 0.5 s typical; the maxima as its CFI
    // answer gives them.
    FlashChipFacts s29gl064n{};
    s29gl064n.option = "s29gl064n";
    s29gl064n.name = "S29GL064N";
    s29gl064n.family = FlashFamily::AmdNew;
    s29gl064n.status = FlashStatusStyle::Polling;
    s29gl064n.maker = 0x0001;
    s29gl064n.device = 0x227E;
    s29gl064n.extendedIds = true;
    s29gl064n.extended[0] = 0x220C;
    s29gl064n.extended[1] = 0x2201;
    s29gl064n.size = 8u << 20;
    s29gl064n.sectors = {{128, 64u << 10}};
    s29gl064n.unlockBypass = true;
    s29gl064n.bufferWords = 16;
    s29gl064n.wordNs = 60 * kUs;
    s29gl064n.wordMaxNs = 512 * kUs;
    s29gl064n.bufferNs = 240 * kUs;
    s29gl064n.bufferMaxNs = 2048 * kUs;
    s29gl064n.eraseNs = 500 * kMs;
    s29gl064n.eraseMaxNs = 4096 * kMs;
    s29gl064n.cfi = cfiAnswer(s29gl064n, 0x0004);
    chips.push_back(s29gl064n);

    // ST M29W320DT: 4 MB, top boot (63 x 64 KB, then 32 KB, 8 KB, 8 KB and
    // the 16 KB boot block), unlock bypass, CFI; 10 us a word. ST's parts
    // set DQ5 when asked to program a 0 back to 1. Erase times as the
    // M29W400D's sheet gives them (0.8 s typical, 6 s at most).
    FlashChipFacts m29w320{};
    m29w320.option = "m29w320";
    m29w320.name = "M29W320DT";
    m29w320.family = FlashFamily::AmdNew;
    m29w320.status = FlashStatusStyle::Polling;
    m29w320.maker = 0x0020;
    m29w320.device = 0x22CA;
    m29w320.size = 4u << 20;
    m29w320.sectors = {{63, 64u << 10}, {1, 32u << 10}, {2, 8u << 10}, {1, 16u << 10}};
    m29w320.unlockBypass = true;
    m29w320.wordNs = 10 * kUs;
    m29w320.wordMaxNs = 200 * kUs;
    m29w320.eraseNs = 800 * kMs;
    m29w320.eraseMaxNs = 6000 * kMs;
    m29w320.zeroToOneFails = true;
    m29w320.cfi = cfiAnswer(m29w320, 0x0003);
    chips.push_back(m29w320);

    // Macronix MX29LV640EB: 8 MB, bottom boot (8 x 8 KB, then 127 x 64 KB),
    // word program only, CFI; 11 us a word, 0.7 s a sector typical; the
    // facts' maxima.
    FlashChipFacts mx29lv640{};
    mx29lv640.option = "mx29lv640";
    mx29lv640.name = "MX29LV640EB";
    mx29lv640.family = FlashFamily::AmdNew;
    mx29lv640.status = FlashStatusStyle::Polling;
    mx29lv640.maker = 0x00C2;
    mx29lv640.device = 0x22CB;
    mx29lv640.size = 8u << 20;
    mx29lv640.sectors = {{8, 8u << 10}, {127, 64u << 10}};
    mx29lv640.wordNs = 11 * kUs;
    mx29lv640.wordMaxNs = 200 * kUs;
    mx29lv640.eraseNs = 700 * kMs;
    mx29lv640.eraseMaxNs = 6000 * kMs;
    mx29lv640.cfi = cfiAnswer(mx29lv640, 0x0002);
    chips.push_back(mx29lv640);

    // Intel 28F400BX-B: 512 KB, bottom boot (16 KB boot block, two 8 KB
    // parameter blocks, 96 KB, three 128 KB), IDs 0089 4471, the 28F command
    // set and status register, no CFI. The facts' word times; a block erase
    // of about a second, 7 s at most.
    FlashChipFacts f28f400{};
    f28f400.option = "28f400";
    f28f400.name = "28F400BX-B";
    f28f400.family = FlashFamily::Intel;
    f28f400.status = FlashStatusStyle::Register;
    f28f400.maker = 0x0089;
    f28f400.device = 0x4471;
    f28f400.size = 512u << 10;
    f28f400.sectors = {{1, 16u << 10}, {2, 8u << 10}, {1, 96u << 10}, {3, 128u << 10}};
    f28f400.wordNs = 10 * kUs;
    f28f400.wordMaxNs = 200 * kUs;
    f28f400.eraseNs = 1000 * kMs;
    f28f400.eraseMaxNs = 7000 * kMs;
    chips.push_back(f28f400);

    // ST M29F160BB: 2 MB, 5 V, bottom boot (16, 8, 8, 32 KB, then 31 x
    // 64 KB), IDs 0020 224B, unlock bypass as the M29F-family command table
    // lists it, no CFI here; the facts' times. Two of them make a 4 MB
    // cartridge.
    FlashChipFacts m29f160{};
    m29f160.option = "m29f160";
    m29f160.name = "M29F160BB";
    m29f160.family = FlashFamily::AmdNew;
    m29f160.status = FlashStatusStyle::Polling;
    m29f160.maker = 0x0020;
    m29f160.device = 0x224B;
    m29f160.size = 2u << 20;
    m29f160.sectors = {{1, 16u << 10}, {2, 8u << 10}, {1, 32u << 10}, {31, 64u << 10}};
    m29f160.unlockBypass = true;
    m29f160.wordNs = 10 * kUs;
    m29f160.wordMaxNs = 200 * kUs;
    m29f160.eraseNs = 800 * kMs;
    m29f160.eraseMaxNs = 6000 * kMs;
    m29f160.zeroToOneFails = true;
    chips.push_back(m29f160);

    return chips;
}

} // namespace

const FlashChipFacts* flashChipFacts(const std::string& name) {
    static const std::vector<FlashChipFacts> chips = makeTable();
    for (const FlashChipFacts& chip : chips)
        if (name == chip.option)
            return &chip;
    return nullptr;
}
