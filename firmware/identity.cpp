#include "firmware/identity.h"

#include <cstdlib>
#include <cstring>

namespace {

bool startsWith(const uint8_t* bytes, const char* prefix) {
    return memcmp(bytes, prefix, strlen(prefix)) == 0;
}

} // namespace

IdentityInfo parseIdentity(const uint8_t bytes[kIdentityBytes]) {
    IdentityInfo info;
    const char* text = reinterpret_cast<const char*>(bytes);
    info.text.assign(text, strnlen(text, kIdentityBytes));
    info.isApplication = startsWith(bytes, "GEN_PCB02_FW");

    // The version digits follow the name: "GEN_PCB02_FW" "310". strtol gets
    // a terminated copy: the device need not put a zero after byte 15.
    char digits[kIdentityBytes - 12 + 1] = {};
    memcpy(digits, bytes + 12, kIdentityBytes - 12);
    info.version = strtol(digits, nullptr, 10);

    if (startsWith(bytes, "GEN_PCB02_FW3"))
        info.program = IdentityInfo::Application;
    else if (startsWith(bytes, "BOOT_GEN301"))
        info.program = IdentityInfo::Bootloader;
    else if (startsWith(bytes, "BOOT_GEN_V2_400"))
        info.program = IdentityInfo::BootloaderV2;
    return info;
}
