#include "flash/flash_driver.h"

namespace flash {

namespace {

// The AMD set. New parts decode their unlock cycles on A10-A0 (words
// 0x555/0x2AA), old ones on A14-A0 (words 0x5555/0x2AAA, bytes
// 0xAAAA/0x5554).
class AmdDriver : public Driver {
  public:
    AmdDriver(CommandSet set, uint32_t unlock1, uint32_t unlock2)
        : set_(set), unlock1_(unlock1), unlock2_(unlock2) {}

    CommandSet set() const override { return set_; }

    void readArray(ChipPort& port) const override {
        if (set_ == CommandSet::AmdOld) {
            // The old parts leave their status register only on the
            // unlocked reset.
            unlock(port);
            port.command(unlock1_, 0xF0);
        } else {
            port.command(0, 0xF0);
        }
    }
    void autoselect(ChipPort& port) const override {
        unlock(port);
        port.command(unlock1_, 0x90);
    }
    void eraseSector(ChipPort& port, uint32_t sectorWord) const override {
        unlock(port);
        port.command(unlock1_, 0x80);
        unlock(port);
        port.command(sectorWord, 0x30);
    }
    void clearStatus(ChipPort& port) const override {
        if (set_ != CommandSet::AmdOld)
            return;
        unlock(port);
        port.command(unlock1_, 0x50);
    }
    void recover(ChipPort& port, ProgramMode mode) const override {
        if (set_ == CommandSet::AmdOld) {
            clearStatus(port);
            readArray(port);
            return;
        }
        // DQ5 holds until a reset; a reset there returns to unlock bypass.
        port.command(0, 0xF0);
        if (mode == ProgramMode::UnlockBypass)
            leaveBypass(port, 0);
    }

    bool has(ProgramMode mode, const ChipGeometry& geometry) const override {
        switch (mode) {
        case ProgramMode::Word:
            return set_ == CommandSet::AmdNew;
        case ProgramMode::Page:
            return set_ == CommandSet::AmdOld && geometry.pageWords > 0;
        case ProgramMode::UnlockBypass:
            return set_ == CommandSet::AmdNew && geometry.unlockBypass;
        case ProgramMode::WriteBuffer:
            return set_ == CommandSet::AmdNew && geometry.bufferWords >= 2;
        }
        return false;
    }

    void program(ChipPort& port, ProgramMode mode, const std::vector<WordWrite>& words,
                 const ChipGeometry& geometry, uint32_t wordsPerLoad,
                 const OperationQueued& queued) const override {
        if (words.empty())
            return;
        switch (mode) {
        case ProgramMode::Word:
            for (const WordWrite& w : words)
                if (!programWord(port, w, queued))
                    return;
            return;
        case ProgramMode::UnlockBypass: {
            unlock(port);
            port.command(unlock1_, 0x20);
            for (const WordWrite& w : words) {
                port.command(w.word, 0xA0);
                port.data(w.word, w.value);
                if (!queued({w, 1, mode}))
                    break;
            }
            leaveBypass(port, words.front().word);
            return;
        }
        case ProgramMode::WriteBuffer:
            forEachGroup(words, geometry.bufferWords, geometry.bufferWords,
                         [&](size_t first, size_t count) {
                             // One word alone is cheaper as a word program.
                             if (count == 1)
                                 return programWord(port, words[first], queued);
                             const uint32_t sector = words[first].word;
                             unlock(port);
                             port.command(sector, 0x25);
                             port.command(sector, uint8_t(count - 1));
                             for (size_t i = first; i < first + count; ++i)
                                 port.data(words[i].word, words[i].value);
                             port.command(sector, 0x29);
                             return queued({words[first + count - 1], count, mode});
                         });
            return;
        case ProgramMode::Page:
            forEachGroup(words, geometry.pageWords, wordsPerLoad, [&](size_t first, size_t count) {
                unlock(port);
                port.command(unlock1_, 0xA0);
                for (size_t i = first; i < first + count; ++i)
                    port.data(words[i].word, words[i].value);
                return queued({words[first + count - 1], count, mode});
            });
            return;
        }
    }

  private:
    void unlock(ChipPort& port) const {
        port.command(unlock1_, 0xAA);
        port.command(unlock2_, 0x55);
    }
    void leaveBypass(ChipPort& port, uint32_t word) const {
        port.command(word, 0x90);
        port.command(word, 0x00);
    }
    bool programWord(ChipPort& port, const WordWrite& w, const OperationQueued& queued) const {
        unlock(port);
        port.command(unlock1_, 0xA0);
        port.data(w.word, w.value);
        return queued({w, 1, ProgramMode::Word});
    }
    // Runs of words in one aligned page of pageWords, at most perGroup each.
    template <typename Visit>
    static void forEachGroup(const std::vector<WordWrite>& words, uint32_t pageWords,
                             uint32_t perGroup, Visit visit) {
        size_t first = 0;
        while (first < words.size()) {
            const uint32_t page = words[first].word / pageWords;
            size_t end = first + 1;
            while (end < words.size() && end - first < perGroup &&
                   words[end].word / pageWords == page)
                ++end;
            if (!visit(first, end - first))
                return;
            first = end;
        }
    }

    CommandSet set_;
    uint32_t unlock1_, unlock2_;
};

// Intel's 28F set: one-cycle commands at any address; after a program or an
// erase every read shows the status register until x:FF.
class IntelDriver : public Driver {
  public:
    CommandSet set() const override { return CommandSet::Intel; }
    void readArray(ChipPort& port) const override { port.command(0, 0xFF); }
    void autoselect(ChipPort& port) const override { port.command(0, 0x90); }
    void eraseSector(ChipPort& port, uint32_t sectorWord) const override {
        port.command(sectorWord, 0x20);
        port.command(sectorWord, 0xD0);
    }
    void clearStatus(ChipPort& port) const override { port.command(0, 0x50); }
    void recover(ChipPort& port, ProgramMode) const override {
        clearStatus(port);
        readArray(port);
    }
    bool has(ProgramMode mode, const ChipGeometry&) const override {
        return mode == ProgramMode::Word;
    }
    void program(ChipPort& port, ProgramMode, const std::vector<WordWrite>& words,
                 const ChipGeometry&, uint32_t, const OperationQueued& queued) const override {
        for (const WordWrite& w : words) {
            port.command(w.word, 0x40);
            port.data(w.word, w.value);
            if (!queued({w, 1, ProgramMode::Word}))
                return;
        }
    }
};

} // namespace

const Driver& driverFor(CommandSet set) {
    static const AmdDriver amdNew(CommandSet::AmdNew, 0x555, 0x2AA);
    static const AmdDriver amdOld(CommandSet::AmdOld, 0x5555, 0x2AAA);
    static const IntelDriver intel;
    switch (set) {
    case CommandSet::AmdNew:
        return amdNew;
    case CommandSet::AmdOld:
        return amdOld;
    case CommandSet::Intel:
        return intel;
    }
    return amdNew;
}

void operationTimes(const ChipGeometry& geometry, const ProgramOp& op, uint64_t* typicalUs,
                    uint64_t* maxUs) {
    const ChipTimes& t = geometry.times;
    if (op.mode == ProgramMode::WriteBuffer && op.words > 1) {
        *typicalUs = t.bufferUs;
        *maxUs = t.bufferMaxUs;
    } else {
        // A page takes its words' time.
        *typicalUs = uint64_t(t.wordUs) * op.words;
        *maxUs = uint64_t(t.wordMaxUs) * op.words;
    }
}

} // namespace flash
