#include "firmware/identity.h"

#include <cstdlib>
#include <cstring>

namespace {

bool startsWith(const uint8_t* bytes, const char* prefix) {
    return memcmp(bytes, prefix, strlen(prefix)) == 0;
}

} // namespace

IdentityInfo parseIdentity(const uint8_t bytes[kIdentitySize]) {
    IdentityInfo info;
    const char* text = reinterpret_cast<const char*>(bytes);
    info.text.assign(text, strnlen(text, kIdentitySize));
    info.isApplication = startsWith(bytes, kApplicationIdentityPrefix);

    // The version digits follow the name. strtol gets a terminated copy: the
    // device need not put a zero after byte 15.
    char digits[kIdentitySize - kIdentityVersionOffset + 1] = {};
    memcpy(digits, bytes + kIdentityVersionOffset, kIdentitySize - kIdentityVersionOffset);
    info.version = strtol(digits, nullptr, 10);

    if (info.isApplication && bytes[kIdentityVersionOffset] == kUpdatableVersionDigit)
        info.program = IdentityInfo::Application;
    else if (startsWith(bytes, kBootloaderIdentity))
        info.program = IdentityInfo::Bootloader;
    else if (startsWith(bytes, kBootloaderV2Identity))
        info.program = IdentityInfo::BootloaderV2;
    return info;
}
