#include "runner/read_ahead.h"

#include <algorithm>

void ReadAhead::start(DeviceLink* link, uint8_t* bus, uint32_t from, uint32_t wanted) {
    stop();
    from_ = end_ = from;
    wanted_ = wanted;
    inFlight_ = 0;
    paused_ = failed_ = stopAsked_ = false;
    thread_ = std::thread([this, link, bus] { loop(link, bus); });
}

void ReadAhead::loop(DeviceLink* link, uint8_t* bus) {
    for (;;) {
        uint32_t at = 0, piece = 0;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            changed_.wait(hold, [&] { return stopAsked_ || (!paused_ && end_ < wanted_); });
            if (stopAsked_)
                return;
            at = end_;
            piece = inFlight_ = std::min(kPiece, wanted_ - end_);
        }
        const int32_t got = link->hooks.busRead(*link, at, bus + at, piece);
        std::lock_guard<std::mutex> hold(mutex_);
        end_ += got > 0 ? uint32_t(got) : 0;
        inFlight_ = 0;
        // A dumper that stopped delivering: the script's read says so.
        if (got != int32_t(piece)) {
            failed_ = true;
            wanted_ = end_;
        }
        changed_.notify_all();
    }
}

void ReadAhead::want(uint32_t end) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (failed_)
        return;
    wanted_ = end;
    paused_ = false;
    changed_.notify_all();
}

void ReadAhead::pause() {
    std::unique_lock<std::mutex> hold(mutex_);
    paused_ = true;
    changed_.wait(hold, [&] { return inFlight_ == 0; });
}

void ReadAhead::stop() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopAsked_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
}

uint32_t ReadAhead::waitFor(uint32_t end) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] {
        return end_ >= end || stopAsked_ || (inFlight_ == 0 && (paused_ || end_ >= wanted_));
    });
    return end_;
}

uint32_t ReadAhead::reach() {
    std::lock_guard<std::mutex> hold(mutex_);
    return end_ + inFlight_;
}

bool ReadAhead::failed() {
    std::lock_guard<std::mutex> hold(mutex_);
    return failed_;
}

uint32_t ReadAhead::end() {
    std::lock_guard<std::mutex> hold(mutex_);
    return end_;
}
