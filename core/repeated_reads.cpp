#include "core/repeated_reads.h"

#include "core/image_sink.h"

#include <algorithm>
#include <cstring>

namespace {

// The bytes of a read off the lanes that count, taken from the first read.
void keepLanes(uint8_t* read, const uint8_t* first, size_t offset, size_t length,
               const std::optional<SaveLanes>& lanes) {
    if (!lanes || lanes->layout == SaveRamLayout::Word)
        return;
    for (size_t i = 0; i < length; ++i)
        if (!lanes->holds(uint32_t(offset + i)))
            read[i] = first[offset + i];
}

} // namespace

bool ReplayedReads::pass(std::vector<uint8_t>* image) {
    image->assign(size_, 0);
    // From the end backwards, a piece at a time: another order than the
    // script's, in reads long enough to keep the dumper streaming.
    std::vector<jobwire::ImageRange> ranges;
    for (size_t end = size_; end > 0;) {
        const size_t start = (end - 1) / kPiece * kPiece;
        ranges.push_back({uint32_t(start), uint32_t(end - start)});
        end = start;
    }
    size_t done = 0;
    return rereads_.read(ranges, [&](uint32_t offset, const uint8_t* bytes, uint32_t length) {
        memcpy(image->data() + offset, bytes, length);
        done += length;
        context_.progress(int(done), int(size_));
    });
}

bool ReplayedReads::blocks(const std::vector<size_t>& blocks, const Got& got) {
    // Blocks that follow each other go in one read, up to a piece.
    std::vector<jobwire::ImageRange> ranges;
    for (size_t block : blocks) {
        const uint32_t offset = uint32_t(block * kReadBlockSize);
        const uint32_t length = uint32_t(readBlockLength(size_, block));
        if (!ranges.empty() && ranges.back().offset + ranges.back().length == offset &&
            ranges.back().length + length <= kPiece)
            ranges.back().length += length;
        else
            ranges.push_back({offset, length});
    }
    return rereads_.read(ranges, [&](uint32_t offset, const uint8_t* bytes, uint32_t length) {
        for (uint32_t at = 0; at < length; at += kReadBlockSize)
            got((offset + at) / kReadBlockSize, bytes + at,
                std::min<size_t>(kReadBlockSize, length - at));
    });
}

bool ScriptReruns::run(std::vector<uint8_t>* image) {
    ImageSink sink;
    ImageSink::Shape shape;
    shape.size = size_;
    if (!sink.prepare(shape)) {
        context_.fail(JobTexts::noMemory(size_));
        return false;
    }
    ScriptStep again(context_, role_, &sink);
    again.setQuiet();
    if (again.run(operation_, job_, true) != ScriptStep::Outcome::Succeeded)
        return false;
    if (!sink.complete()) {
        context_.fail(JobTexts::readShort(sink.done(), sink.size()));
        return false;
    }
    image->assign(sink.bytes(), sink.bytes() + size_);
    return true;
}

bool ScriptReruns::pass(std::vector<uint8_t>* image) {
    if (!run(image))
        return false;
    // The next blocks are read anew.
    current_.clear();
    return true;
}

bool ScriptReruns::blocks(const std::vector<size_t>& blocks, const Got& got) {
    const bool again = current_.empty() || std::any_of(blocks.begin(), blocks.end(),
                                                       [&](size_t b) { return served_[b]; });
    if (again) {
        if (!run(&current_))
            return false;
        served_.assign(readBlockCount(size_), false);
    }
    for (size_t block : blocks) {
        served_[block] = true;
        got(block, current_.data() + block * kReadBlockSize, readBlockLength(size_, block));
    }
    return true;
}

bool readUntilAgreed(ReadAgreement& agreement, ImageReads& reads,
                     const std::optional<SaveLanes>& lanes) {
    // The first read's bytes off the lanes, only when some are.
    const bool masked = lanes && lanes->layout != SaveRamLayout::Word;
    const std::vector<uint8_t> first = masked ? agreement.image() : std::vector<uint8_t>();
    {
        std::vector<uint8_t> second;
        if (!reads.pass(&second))
            return false;
        keepLanes(second.data(), first.data(), 0, second.size(), masked ? lanes : std::nullopt);
        agreement.addSecondPass(second.data(), second.size());
    }
    std::vector<uint8_t> block(kReadBlockSize);
    for (std::vector<size_t> round = agreement.nextRound(); !round.empty();
         round = agreement.nextRound()) {
        const bool read = reads.blocks(round, [&](size_t b, const uint8_t* bytes, size_t length) {
            memcpy(block.data(), bytes, length);
            keepLanes(block.data(), first.data(), b * kReadBlockSize, length,
                      masked ? lanes : std::nullopt);
            agreement.addRead(b, block.data(), length);
        });
        if (!read)
            return false;
    }
    return true;
}

ReadBlock blockReader(ImageReads& reads, const std::vector<uint8_t>& first,
                      const std::optional<SaveLanes>& lanes) {
    return [&reads, &first, lanes](size_t offset, uint8_t* out, size_t length) {
        return reads.blocks({offset / kReadBlockSize}, [&](size_t, const uint8_t* bytes, size_t n) {
            memcpy(out, bytes, std::min(n, length));
            keepLanes(out, first.data(), offset, std::min(n, length), lanes);
        });
    };
}

RepeatedReads::RepeatedReads(JobContext& context, const DumpJob& job,
                             jobwire::JobOperation operation, ScriptStep::Role role,
                             const ImageSink& first, PassesFor passesFor,
                             std::optional<SaveLanes> lanes)
    : context_(context), job_(job), operation_(operation), role_(role), first_(first),
      passesFor_(std::move(passesFor)), lanes_(lanes) {}

void RepeatedReads::attach(ScriptStep& step) {
    step.onScriptSucceeded([this](RunnerRereads* rereads) { begin(rereads); });
}

void RepeatedReads::begin(RunnerRereads* rereads) {
    // A short image fails its job; one image a choice reads once is done.
    if (!first_.sized() || !first_.complete() || passesFor_(first_.bytes(), first_.size()) < 2)
        return;
    agreement_.emplace(std::vector<uint8_t>(first_.bytes(), first_.bytes() + first_.size()),
                       job_.maxBlockReads);
    context_.log(operation_ == jobwire::DumpRom ? tr("Reading the ROM again to compare.")
                                                : tr("Reading the save again to compare."));
    if (!rereads) {
        left_ = true;
        return;
    }
    ReplayedReads again(context_, *rereads, first_.size());
    ok_ = readUntilAgreed(*agreement_, again, lanes_);
}

bool RepeatedReads::finish() {
    if (left_) {
        left_ = false;
        ScriptReruns again(context_, job_, operation_, role_, first_.size());
        ok_ = readUntilAgreed(*agreement_, again, lanes_);
    }
    return ok_;
}

ReadsSummary RepeatedReads::summary() const {
    if (agreement_)
        return agreement_->summary();
    ReadsSummary one;
    one.blocks = readBlockCount(first_.size());
    return one;
}
