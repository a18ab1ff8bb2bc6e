// Systems without a sandbox of ours: nothing is applied, and the caller is
// told so.
#include "platform/confinement.h"

namespace platform {

Confinement confineProcess(const std::vector<std::string>&, const ConfineOptions&) {
    Confinement result;
    result.missing = "the board script is not confined on this system";
    return result;
}

} // namespace platform
