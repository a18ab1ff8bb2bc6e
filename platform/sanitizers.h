// Whether this build runs under AddressSanitizer, whose shadow memory takes
// terabytes of address space: a bound on address space, and a guess at
// memory from it, mean nothing there.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RODUVO_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RODUVO_UNDER_ASAN 1
#endif
