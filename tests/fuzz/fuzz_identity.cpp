// The firmware update's reading of the dumper's identity: 16 bytes from the
// device, with no promise of a terminating zero. The input is cut or padded
// with zeros to 16 bytes, in an allocation of exactly 16.
#include "firmware/identity.h"
#include "fuzz_input.h"

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[kIdentitySize]());
    memcpy(bytes.get(), data, size < kIdentitySize ? size : kIdentitySize);
    const IdentityInfo info = parseIdentity(bytes.get());
    FUZZ_CHECK(info.text.size() <= size_t(kIdentitySize));
    // Four characters hold at most "9999" or "-999".
    FUZZ_CHECK(info.version >= -999 && info.version <= 9999);
    FUZZ_CHECK(info.program != IdentityInfo::Application || info.isApplication);
    return 0;
}
