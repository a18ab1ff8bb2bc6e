// The Squirrel 3.1 functions the script host calls, reached through one
// table. On Debian the engine lives in libcodeblocks, which drags in
// wxWidgets and GTK and takes some 50 ms to load: the runner opens it on a
// thread of its own while it finds the dumper and reads ahead (main.cpp).
#pragma once

// squirrel.h first: the standard library headers rely on it.
#include <squirrel.h>

#include <sqstdaux.h>
#include <sqstdio.h>

#include <string>

// Every function the host calls, once: the table's fields and the lookup
// of each by name are made from this list.
#define RODUVO_SQUIRREL_FUNCTIONS(X)                                                               \
    X(sq_open)                                                                                     \
    X(sq_close)                                                                                    \
    X(sq_setforeignptr)                                                                            \
    X(sq_getforeignptr)                                                                            \
    X(sq_setprintfunc)                                                                             \
    X(sq_pushroottable)                                                                            \
    X(sq_pushstring)                                                                               \
    X(sq_newclosure)                                                                               \
    X(sq_newslot)                                                                                  \
    X(sq_pop)                                                                                      \
    X(sq_gettop)                                                                                   \
    X(sq_settop)                                                                                   \
    X(sq_get)                                                                                      \
    X(sq_pushuserpointer)                                                                          \
    X(sq_pushinteger)                                                                              \
    X(sq_call)                                                                                     \
    X(sq_gettype)                                                                                  \
    X(sq_getinteger)                                                                               \
    X(sq_getstring)                                                                                \
    X(sq_getuserpointer)                                                                           \
    X(sq_throwerror)                                                                               \
    X(sq_getlasterror)                                                                             \
    X(sq_getfloat)                                                                                 \
    X(sq_getbool)                                                                                  \
    X(sq_push)                                                                                     \
    X(sq_stackinfos)                                                                               \
    X(sq_seterrorhandler)                                                                          \
    X(sq_setcompilererrorhandler)                                                                  \
    X(sqstd_seterrorhandlers)                                                                      \
    X(sqstd_register_iolib)                                                                        \
    X(sqstd_dofile)                                                                                \
    X(sqstd_loadfile)

struct SquirrelApi {
#define RODUVO_SQUIRREL_FIELD(fn) decltype(&::fn) fn;
    RODUVO_SQUIRREL_FUNCTIONS(RODUVO_SQUIRREL_FIELD)
#undef RODUVO_SQUIRREL_FIELD
};

// Opens the engine's libraries (RODUVO_SQUIRREL_LIBRARY, ';'-separated, as
// the build found them) and fills the table. False, with the reason in
// *error, when a library cannot be opened or lacks a function.
bool loadSquirrelApi(SquirrelApi* api, std::string* error);
