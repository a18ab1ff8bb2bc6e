#include "runner/replay_log.h"

#include <algorithm>
#include <cstdio>

namespace {

// The bytes a write's cycle drives: two at an even address, one at an odd
// one (device_facts.h).
uint32_t spanEnd(uint32_t address) {
    return address + ((address & 1) ? 1 : 2);
}

const BoardWrite* find(const BoardState& state, uint32_t address) {
    for (const BoardWrite& w : state)
        if (w.address == address)
            return &w;
    return nullptr;
}

} // namespace

void ReplayLog::notReplayable(const std::string& why) {
    if (why_.empty())
        why_ = why;
}

void ReplayLog::wrote(const int32_t* addresses, const int32_t* values, size_t count) {
    if (!replayable() || count == 0)
        return;
    if (states_.size() >= kMaxStates)
        return notReplayable("the script wrote the board's registers too often");
    BoardState next = states_.back();
    for (size_t i = 0; i < count; ++i) {
        const uint32_t address = uint32_t(addresses[i]);
        for (const BoardWrite& w : next)
            if (w.address != address && address < spanEnd(w.address) &&
                w.address < spanEnd(address)) {
                char text[128];
                snprintf(text, sizeof text, "writes at 0x%X and 0x%X reach the same byte",
                         unsigned(w.address), unsigned(address));
                return notReplayable(text);
            }
        // The last write of a register moves it to the end: a replay writes
        // the registers in the order the script last set them.
        next.erase(std::remove_if(next.begin(), next.end(),
                                  [&](const BoardWrite& w) { return w.address == address; }),
                   next.end());
        next.push_back({address, uint16_t(values[i])});
    }
    states_.push_back(std::move(next));
}

void ReplayLog::read(uint32_t imageOffset, uint32_t busAddress, uint32_t length) {
    if (!replayable() || length == 0)
        return;
    const size_t state = states_.size() - 1;
    if (!reads_.empty()) {
        Read& before = reads_.back();
        if (imageOffset != before.imageOffset + before.length)
            return notReplayable("the script's reads do not follow each other in the image");
        // A read that goes on where the last one ended, with the board as it
        // was, is the same read: a script that reads a byte at a time logs
        // one entry.
        if (before.state == state && busAddress == before.busAddress + before.length &&
            uint64_t(before.length) + length <= UINT32_MAX) {
            before.length += length;
            return;
        }
    }
    if (reads_.size() >= kMaxReads)
        return notReplayable("the script made too many reads");
    reads_.push_back({imageOffset, busAddress, length, state});
}

bool ReplayLog::pieces(uint32_t offset, uint32_t length, std::vector<Piece>* out) const {
    out->clear();
    const uint64_t end = uint64_t(offset) + length;
    // The first read that ends after offset.
    auto it =
        std::upper_bound(reads_.begin(), reads_.end(), offset, [](uint32_t at, const Read& r) {
            return at < uint64_t(r.imageOffset) + r.length;
        });
    uint64_t at = offset;
    for (; it != reads_.end() && at < end; ++it) {
        if (it->imageOffset > at)
            return false;
        const uint64_t pieceEnd = std::min<uint64_t>(end, uint64_t(it->imageOffset) + it->length);
        const uint32_t into = uint32_t(at - it->imageOffset);
        out->push_back({uint32_t(at), it->busAddress + into, uint32_t(pieceEnd - at), it->state});
        at = pieceEnd;
    }
    return at >= end;
}

BoardTransition boardTransition(const BoardState& from, const BoardState& to) {
    BoardTransition t;
    for (const BoardWrite& w : from)
        if (!find(to, w.address)) {
            t.reset = true;
            break;
        }
    const BoardState none;
    const BoardState& board = t.reset ? none : from;
    for (const BoardWrite& w : to) {
        const BoardWrite* now = find(board, w.address);
        if (!now || now->value != w.value)
            t.writes.push_back(w);
    }
    return t;
}
