#include "reads/read_agreement.h"

#include <algorithm>
#include <cstring>
#include <utility>

bool parseReadsChoice(const std::string& text, ReadsChoice* out) {
    const std::pair<const char*, ReadsChoice> choices[] = {
        {"auto", ReadsChoice::Auto}, {"1", ReadsChoice::One}, {"2", ReadsChoice::Two}};
    for (const auto& [name, choice] : choices)
        if (text == name) {
            *out = choice;
            return true;
        }
    return false;
}

const char* readsChoiceName(ReadsChoice choice) {
    switch (choice) {
    case ReadsChoice::Auto:
        return "auto";
    case ReadsChoice::One:
        return "1";
    case ReadsChoice::Two:
        return "2";
    }
    return "auto";
}

int romPasses(ReadsChoice choice, bool confirmed) {
    switch (choice) {
    case ReadsChoice::One:
        return 1;
    case ReadsChoice::Two:
        return 2;
    case ReadsChoice::Auto:
        break;
    }
    return confirmed ? 1 : 2;
}

int savePasses(ReadsChoice choice, const uint8_t* save, size_t size) {
    switch (choice) {
    case ReadsChoice::One:
        return 1;
    case ReadsChoice::Two:
        return 2;
    case ReadsChoice::Auto:
        break;
    }
    // Every byte equals its neighbour exactly when all are the same.
    const bool oneValue = size < 2 || memcmp(save, save + 1, size - 1) == 0;
    return oneValue ? 1 : 2;
}

size_t readBlockCount(size_t size) {
    return (size + kReadBlockSize - 1) / kReadBlockSize;
}

size_t readBlockLength(size_t size, size_t block) {
    const size_t start = block * kReadBlockSize;
    return start >= size ? 0 : std::min(kReadBlockSize, size - start);
}

std::vector<size_t> secondPassOrder(size_t blockCount) {
    std::vector<size_t> order(blockCount);
    for (size_t i = 0; i < blockCount; ++i)
        order[i] = blockCount - 1 - i;
    return order;
}

namespace {

// Whether every content but the one at skip was read once at most: noise
// that never came twice, as a flaky contact gives it (a content that comes
// again is a second answer, and then only a majority decides).
bool othersNeverRepeated(const std::vector<int>& counts, size_t skip) {
    for (size_t i = 0; i < counts.size(); ++i)
        if (i != skip && counts[i] > 1)
            return false;
    return true;
}

} // namespace

int agreedContent(const std::vector<int>& counts) {
    int reads = 0;
    for (int c : counts)
        reads += c;
    for (size_t i = 0; i < counts.size(); ++i)
        if (counts[i] >= kAgreeingReads &&
            (2 * counts[i] > reads || othersNeverRepeated(counts, i)))
            return int(i);
    return -1;
}

bool canStillAgree(const std::vector<int>& counts, int maxReads) {
    int reads = 0;
    for (int c : counts)
        reads += c;
    const int left = maxReads - reads;
    // Reads that a content read x times needs, all giving it, to reach the
    // rule: x + k >= kAgreeingReads, and 2 (x + k) > reads + k unless no
    // other content came twice.
    const auto needs = [&](int x, bool othersOnce) {
        return othersOnce ? std::max(0, kAgreeingReads - x)
                          : std::max({0, kAgreeingReads - x, reads - 2 * x + 1});
    };
    if (needs(0, othersNeverRepeated(counts, counts.size())) <= left) // a content not read yet
        return true;
    for (size_t i = 0; i < counts.size(); ++i)
        if (needs(counts[i], othersNeverRepeated(counts, i)) <= left)
            return true;
    return false;
}

int BlockReads::reads() const {
    int n = 0;
    for (int c : counts)
        n += c;
    return n;
}

void BlockReads::add(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < contents.size(); ++i)
        if (contents[i].size() == length && memcmp(contents[i].data(), data, length) == 0) {
            ++counts[i];
            return;
        }
    contents.emplace_back(data, data + length);
    counts.push_back(1);
}

std::vector<uint8_t> BlockReads::bitwiseMajority() const {
    if (contents.empty())
        return {};
    std::vector<uint8_t> out = contents.front();
    const int total = reads();
    for (size_t i = 0; i < out.size(); ++i) {
        int ones[8] = {};
        for (size_t c = 0; c < contents.size(); ++c)
            for (int b = 0; b < 8; ++b)
                if (contents[c][i] >> b & 1)
                    ones[b] += counts[c];
        uint8_t byte = contents.front()[i];
        for (int b = 0; b < 8; ++b) {
            if (2 * ones[b] > total)
                byte = uint8_t(byte | 1u << b);
            else if (2 * ones[b] < total)
                byte = uint8_t(byte & ~(1u << b));
        }
        out[i] = byte;
    }
    return out;
}

std::vector<std::string> readsLines(const ReadsSummary& summary) {
    std::vector<std::string> lines;
    if (summary.passes < 2)
        return lines;
    const std::string reads = "Reads: " + std::to_string(summary.passes);
    if (summary.differed == 0 && summary.unstable == 0) {
        lines.push_back(reads + ", all equal.");
        return lines;
    }
    if (summary.settled > 0) {
        const bool one = summary.settled == 1;
        lines.push_back(reads + "; " + std::to_string(summary.settled) +
                        (one ? " block differed and was" : " blocks differed and were") +
                        " re-read until stable (" + std::to_string(summary.rereads) +
                        (summary.rereads == 1 ? " read" : " reads") + " of 4 KB).");
    }
    if (summary.unstable > 0)
        lines.push_back("Unstable: " + std::to_string(summary.unstable) +
                        (summary.unstable == 1 ? " block" : " blocks") +
                        " never agreed; the image is not trustworthy.");
    return lines;
}

ReadAgreement::ReadAgreement(std::vector<uint8_t> first, int maxBlockReads)
    : image_(std::move(first)),
      maxReads_(std::clamp(maxBlockReads, kFewestMaxBlockReads, kMostMaxBlockReads)),
      states_(readBlockCount(image_.size()), BlockState::Equal), readsIndex_(states_.size(), -1) {}

bool ReadAgreement::addSecondPass(const uint8_t* image, size_t size) {
    if (passes_ != 1 || size != image_.size())
        return false;
    passes_ = 2;
    uint64_t differingWords = 0;
    size_t alike = 0;
    std::vector<size_t> differing;
    for (size_t block = 0; block < states_.size(); ++block) {
        const size_t start = block * kReadBlockSize;
        const size_t length = readBlockLength(size, block);
        if (memcmp(image_.data() + start, image + start, length) == 0) {
            ++alike;
            continue;
        }
        for (size_t i = start; i < start + length; i += 2)
            differingWords +=
                image_[i] != image[i] || (i + 1 < size && image_[i + 1] != image[i + 1]);
        differing.push_back(block);
    }
    // Each word was read twice; a flip in either pass shows as a difference.
    const double words = double((size + 1) / 2);
    const double rate = words > 0 ? double(differingWords + 1) / (2 * words) : 0;
    sharedFlipRisk_ = differing.empty() ? 0 : double(alike) * (kReadBlockSize / 2) * rate * rate;
    // The third read needs room in the bound.
    thirdPass_ = sharedFlipRisk_ > kSharedFlipRisk && maxReads_ >= kAgreeingReads;

    for (size_t block = 0; block < states_.size(); ++block) {
        const size_t start = block * kReadBlockSize;
        const size_t length = readBlockLength(size, block);
        const bool differs = std::binary_search(differing.begin(), differing.end(), block);
        if (!differs && !thirdPass_)
            continue;
        BlockReads reads;
        reads.add(image_.data() + start, length);
        reads.add(image + start, length);
        readsIndex_[block] = int(reads_.size());
        reads_.push_back(std::move(reads));
        states_[block] = BlockState::Waiting;
        ++waiting_;
        decide(block);
    }
    return true;
}

std::vector<size_t> ReadAgreement::nextRound() {
    std::vector<size_t> blocks;
    for (size_t block = 0; block < states_.size(); ++block)
        if (states_[block] == BlockState::Waiting)
            blocks.push_back(block);
    // The second pass went backwards: the re-reads go forwards first.
    if (rounds_++ % 2)
        std::reverse(blocks.begin(), blocks.end());
    return blocks;
}

bool ReadAgreement::addRead(size_t block, const uint8_t* data, size_t length) {
    if (block >= states_.size() || states_[block] != BlockState::Waiting ||
        length != readBlockLength(image_.size(), block))
        return false;
    reads_[size_t(readsIndex_[block])].add(data, length);
    // The third pass's own reads are a pass, not re-reads.
    if (!(thirdPass_ && rounds_ <= 1))
        ++rereads_;
    decide(block);
    return true;
}

void ReadAgreement::decide(size_t block) {
    const BlockReads& reads = reads_[size_t(readsIndex_[block])];
    const int agreed = agreedContent(reads.counts);
    uint8_t* at = image_.data() + block * kReadBlockSize;
    if (agreed >= 0) {
        const std::vector<uint8_t>& content = reads.contents[size_t(agreed)];
        std::copy(content.begin(), content.end(), at);
        states_[block] = reads.contents.size() == 1 ? BlockState::Equal : BlockState::Settled;
        --waiting_;
    } else if (!canStillAgree(reads.counts, maxReads_)) {
        const std::vector<uint8_t> guess = reads.bitwiseMajority();
        std::copy(guess.begin(), guess.end(), at);
        states_[block] = BlockState::Unstable;
        --waiting_;
    }
}

const BlockReads* ReadAgreement::readsOf(size_t block) const {
    if (block >= readsIndex_.size() || readsIndex_[block] < 0)
        return nullptr;
    return &reads_[size_t(readsIndex_[block])];
}

ReadsSummary ReadAgreement::summary() const {
    ReadsSummary s;
    s.passes = passes();
    s.blocks = states_.size();
    s.rereads = rereads_;
    for (size_t block = 0; block < states_.size(); ++block) {
        const BlockReads* reads = readsOf(block);
        s.differed += reads && reads->contents.size() > 1;
        s.settled += states_[block] == BlockState::Settled;
        s.unstable +=
            states_[block] == BlockState::Unstable || states_[block] == BlockState::Waiting;
    }
    return s;
}

bool readSecondPass(ReadAgreement& agreement, const ReadBlock& readBlock) {
    if (agreement.passes() != 1)
        return false;
    const size_t size = agreement.size();
    std::vector<uint8_t> second(size);
    for (size_t block : secondPassOrder(agreement.blockCount())) {
        const size_t offset = block * kReadBlockSize;
        if (!readBlock(offset, second.data() + offset, readBlockLength(size, block)))
            return false;
    }
    return agreement.addSecondPass(second.data(), size);
}

bool playRereads(ReadAgreement& agreement, const ReadBlock& readBlock) {
    std::vector<uint8_t> buffer(kReadBlockSize);
    for (std::vector<size_t> round = agreement.nextRound(); !round.empty();
         round = agreement.nextRound())
        for (size_t block : round) {
            const size_t length = readBlockLength(agreement.size(), block);
            if (!readBlock(block * kReadBlockSize, buffer.data(), length))
                return false;
            agreement.addRead(block, buffer.data(), length);
        }
    return true;
}
