// What a dump's script read, and with the board set how, so that the runner
// can read any range of the image again without running the script.
//
// A dump through a dirty contact is read a second time, and its blocks that
// differ again and again, until they agree (reads/read_agreement.h). A
// script reads in its own order and may switch banks between its reads; to
// read a block again the board must show what it showed when the script
// read it. So during the script's run the runner logs every cpu_read (where
// in the image, from which bus address, how long) with the board's state at
// that moment: the last value the script wrote to each register before it.
// Reading a range again is then: the writes that bring the board to the
// state of each read that overlaps it, and that read's bus bytes.
//
// This holds when a register's last value is all that counts (a bank or a
// save RAM switch), which is what a read job's writes are: the write policy
// (write_policy.h) lets them reach the board's registers only. Two writes
// whose cycles overlap at different addresses (a word and a byte of it)
// leave the state unclear: such a job is not replayable, and the program
// runs the script again instead. So is one whose log grows past its bounds.
//
// A register the script had not written yet when it read holds what the
// board had when the job began: the device init puts the board in that
// state again (it resets the board's registers, as the board scripts rely
// on), after which the read's own values are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct BoardWrite {
    uint32_t address = 0;
    uint16_t value = 0; // what the dumper puts on the bus: the low 16 bits
    bool operator==(const BoardWrite& o) const { return address == o.address && value == o.value; }
};
// The board's registers as the script set them: the last value written to
// each, in the order of those last writes. Empty: as the job found them.
using BoardState = std::vector<BoardWrite>;

class ReplayLog {
  public:
    // The log's bounds: beyond them a job is not replayable (a script that
    // switches banks for every few bytes is read again by running it).
    static constexpr size_t kMaxStates = 1 << 16;
    static constexpr size_t kMaxReads = 1 << 18;

    // A bus write command the dumper took, of count writes in order.
    void wrote(const int32_t* addresses, const int32_t* values, size_t count);
    // A cpu_read that delivered all its bytes: length bytes of the image
    // from imageOffset on, read from busAddress on. Reads come in image
    // order, each right after the one before.
    void read(uint32_t imageOffset, uint32_t busAddress, uint32_t length);

    bool replayable() const { return why_.empty(); }
    // Why not, in a line (for the runner's trace and tests).
    const std::string& whyNot() const { return why_; }

    // One logged read's share of a range of the image.
    struct Piece {
        uint32_t imageOffset = 0;
        uint32_t busAddress = 0;
        uint32_t length = 0;
        size_t state = 0; // index for state()
    };
    // The pieces that make up [offset, offset + length), in image order.
    // False when a byte of it was read by no logged read.
    bool pieces(uint32_t offset, uint32_t length, std::vector<Piece>* out) const;
    const BoardState& state(size_t index) const { return states_[index]; }
    // The board as the script left it.
    const BoardState& last() const { return states_.back(); }
    size_t readCount() const { return reads_.size(); }

  private:
    void notReplayable(const std::string& why);

    struct Read {
        uint32_t imageOffset, busAddress, length;
        size_t state;
    };
    std::vector<BoardState> states_{BoardState{}};
    std::vector<Read> reads_;
    std::string why_;
};

// What takes the board from one state to another: a reset first (the device
// init) when `to` has a register as it was found that `from` has written;
// then each of `to`'s registers whose value the board does not hold yet,
// in `to`'s order.
struct BoardTransition {
    bool reset = false;
    std::vector<BoardWrite> writes;
    bool empty() const { return !reset && writes.empty(); }
};
BoardTransition boardTransition(const BoardState& from, const BoardState& to);
