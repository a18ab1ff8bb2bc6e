// The fields of the runner's messages, both of its channels: 32-bit numbers
// little-endian, texts and byte strings as a 32-bit length and the bytes.
#pragma once

#include "cartridge/byte_order.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wire {

inline void putU32(std::vector<uint8_t>* out, uint32_t v) {
    uint8_t b[4];
    putLe32(b, v);
    out->insert(out->end(), b, b + 4);
}

inline void putText(std::vector<uint8_t>* out, const std::string& s) {
    putU32(out, uint32_t(s.size()));
    out->insert(out->end(), s.begin(), s.end());
}

inline void putBytes(std::vector<uint8_t>* out, const std::vector<uint8_t>& bytes) {
    putU32(out, uint32_t(bytes.size()));
    out->insert(out->end(), bytes.begin(), bytes.end());
}

// Reads fields off a payload; any read past its end spoils the whole decode.
class Reader {
  public:
    Reader(const uint8_t* p, size_t n) : p_(p), left_(n) {}
    bool u8(uint8_t* v) {
        if (left_ < 1)
            return ok_ = false;
        *v = *p_++;
        --left_;
        return true;
    }
    bool u32(uint32_t* v) {
        if (left_ < 4)
            return ok_ = false;
        *v = getLe32(p_);
        p_ += 4;
        left_ -= 4;
        return true;
    }
    bool text(std::string* s) {
        uint32_t n = 0;
        if (!u32(&n) || n > left_)
            return ok_ = false;
        s->assign(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        left_ -= n;
        return true;
    }
    bool bytes(std::vector<uint8_t>* b) {
        uint32_t n = 0;
        if (!u32(&n) || n > left_)
            return ok_ = false;
        b->assign(p_, p_ + n);
        p_ += n;
        left_ -= n;
        return true;
    }
    // The rest, whatever its length.
    std::string rest() {
        std::string s(reinterpret_cast<const char*>(p_), left_);
        p_ += left_;
        left_ = 0;
        return s;
    }
    size_t left() const { return left_; }
    bool done() const { return ok_ && left_ == 0; }

  private:
    const uint8_t* p_;
    size_t left_;
    bool ok_ = true;
};

} // namespace wire
