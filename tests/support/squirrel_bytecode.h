// Compiled Squirrel scripts for tests: the bytecode form that the script
// loader accepts as well as source, made with the same engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The bytecode file of source (with its 0xFAFA tag), as a loader reads it;
// empty when the source does not compile.
std::vector<uint8_t> compileSquirrel(const std::string& source);

} // namespace testsupport
