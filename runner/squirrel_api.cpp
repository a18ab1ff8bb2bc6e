#include "runner/squirrel_api.h"

#include "platform/platform.h"

#include <sstream>
#include <vector>

#ifndef RODUVO_SQUIRREL_LIBRARY
#error "RODUVO_SQUIRREL_LIBRARY must name the Squirrel libraries"
#endif

namespace {

template <typename T> bool resolve(const std::vector<void*>& libraries, const char* name, T* out) {
    for (void* library : libraries) {
        *out = reinterpret_cast<T>(platform::librarySymbol(library, name));
        if (*out)
            return true;
    }
    return false;
}

} // namespace

bool loadSquirrelApi(SquirrelApi* api, std::string* error) {
    // With a separate standard library that one comes first in link order
    // and needs the engine: open them the other way round.
    std::vector<std::string> paths;
    std::stringstream list(RODUVO_SQUIRREL_LIBRARY);
    for (std::string path; std::getline(list, path, ';');)
        if (!path.empty())
            paths.insert(paths.begin(), path);
    std::vector<void*> libraries;
    for (const std::string& path : paths) {
        void* library = platform::openLibrary(path.c_str(), error);
        if (!library)
            return false;
        libraries.push_back(library);
    }
    bool ok = true;
    std::string missing;
#define RODUVO_RESOLVE(fn)                                                                         \
    if (!resolve(libraries, #fn, &api->fn)) {                                                      \
        ok = false;                                                                                \
        missing = #fn;                                                                             \
    }
    RODUVO_SQUIRREL_FUNCTIONS(RODUVO_RESOLVE)
#undef RODUVO_RESOLVE
    if (!ok)
        *error = "the Squirrel library has no " + missing;
    return ok;
}
