#include "squirrel_bytecode.h"

// squirrel.h first: the standard library headers rely on it.
#include <squirrel.h>

#include <sqstdio.h>

namespace testsupport {
namespace {

SQInteger append(SQUserPointer out, SQUserPointer data, SQInteger size) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(out);
    const auto* p = static_cast<const uint8_t*>(data);
    bytes->insert(bytes->end(), p, p + size);
    return size;
}

} // namespace

std::vector<uint8_t> compileSquirrel(const std::string& source) {
    std::vector<uint8_t> bytes; // the engine writes its own 0xFAFA tag first
    HSQUIRRELVM vm = sq_open(1024);
    if (SQ_FAILED(
            sq_compilebuffer(vm, source.c_str(), SQInteger(source.size()), "test", SQFalse)) ||
        SQ_FAILED(sq_writeclosure(vm, append, &bytes)))
        bytes.clear();
    sq_close(vm);
    return bytes;
}

} // namespace testsupport
