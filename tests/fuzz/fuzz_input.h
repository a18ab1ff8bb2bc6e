// Reads a fuzz input as a little program: bytes, numbers and runs of bytes,
// taken from the front. Past the end every read gives zeros, so any input is
// a whole program.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), left_(size) {}

    bool empty() const { return left_ == 0; }

    uint8_t byte() {
        if (left_ == 0)
            return 0;
        --left_;
        return *data_++;
    }
    // Little-endian; one statement per part, as operands have no order.
    uint16_t u16() {
        const uint16_t low = byte();
        return uint16_t(low | byte() << 8);
    }
    uint32_t u32() {
        const uint32_t low = u16();
        return low | uint32_t(u16()) << 16;
    }
    uint64_t u64() {
        const uint64_t low = u32();
        return low | uint64_t(u32()) << 32;
    }

    // Copies up to n bytes to out; returns how many there were.
    size_t take(uint8_t* out, size_t n) {
        n = std::min(n, left_);
        if (n == 0) // out may be the null data() of an empty vector
            return 0;
        memcpy(out, data_, n);
        data_ += n;
        left_ -= n;
        return n;
    }

  private:
    const uint8_t* data_;
    size_t left_;
};

// A fuzz target's own check: a broken promise is a crash libFuzzer keeps.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            __builtin_trap();                                                                      \
    } while (0)
