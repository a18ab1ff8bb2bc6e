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

struct SquirrelApi {
    decltype(&::sq_open) sq_open;
    decltype(&::sq_close) sq_close;
    decltype(&::sq_setforeignptr) sq_setforeignptr;
    decltype(&::sq_getforeignptr) sq_getforeignptr;
    decltype(&::sq_setprintfunc) sq_setprintfunc;
    decltype(&::sq_pushroottable) sq_pushroottable;
    decltype(&::sq_pushstring) sq_pushstring;
    decltype(&::sq_newclosure) sq_newclosure;
    decltype(&::sq_newslot) sq_newslot;
    decltype(&::sq_pop) sq_pop;
    decltype(&::sq_gettop) sq_gettop;
    decltype(&::sq_settop) sq_settop;
    decltype(&::sq_get) sq_get;
    decltype(&::sq_pushuserpointer) sq_pushuserpointer;
    decltype(&::sq_pushinteger) sq_pushinteger;
    decltype(&::sq_call) sq_call;
    decltype(&::sq_gettype) sq_gettype;
    decltype(&::sq_getinteger) sq_getinteger;
    decltype(&::sq_getstring) sq_getstring;
    decltype(&::sq_getuserpointer) sq_getuserpointer;
    decltype(&::sq_throwerror) sq_throwerror;
    decltype(&::sq_getlasterror) sq_getlasterror;
    decltype(&::sqstd_seterrorhandlers) sqstd_seterrorhandlers;
    decltype(&::sqstd_register_iolib) sqstd_register_iolib;
    decltype(&::sqstd_dofile) sqstd_dofile;
};

// Opens the engine's libraries (RODUVO_SQUIRREL_LIBRARY, ';'-separated, as
// the build found them) and fills the table. False, with the reason in
// *error, when a library cannot be opened or lacks a function.
bool loadSquirrelApi(SquirrelApi* api, std::string* error);
