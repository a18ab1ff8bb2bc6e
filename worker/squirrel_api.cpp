/*
 * Fills one process-wide table of Squirrel function pointers and hands out its address. A build
 * with RODUVO_SQUIRREL_DLOPEN finds the functions at run time through dlopen and dlsym; otherwise
 * they are linked in directly. Loading happens once, on the first request, and its outcome is
 * final: after a failure, later callers get null and the same error text.
 */
#include "worker/squirrel_api.h"

#include "squirrel_config.h"

#include <QCoreApplication>
#include <QStringList>
#include <mutex>

#ifdef RODUVO_SQUIRREL_DLOPEN
#include <dlfcn.h>
#endif

namespace {

SquirrelApi g_api;
bool g_loaded = false;
QString g_error;
std::once_flag g_once;

#ifdef RODUVO_SQUIRREL_DLOPEN

template <typename T> bool resolve(const QList<void*>& handles, const char* name, T* out) {
    for (void* handle : handles) {
        *out = reinterpret_cast<T>(dlsym(handle, name));
        if (*out)
            return true;
    }
    return false;
}

void load() {
    // The libraries the build found, in link order: with a separate
    // standard library that one comes first and needs the engine loaded
    // globally, so open them in reverse.
    const QStringList libraries =
        QString::fromUtf8(RODUVO_SQUIRREL_DLOPEN).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // The handles are not closed after a successful load, because g_api points into these
    // libraries.
    QList<void*> all;
    for (int i = libraries.size() - 1; i >= 0; --i) {
        // RTLD_NOW makes a library with unresolved functions fail here instead of at a first call
        // in the middle of a job.
        void* handle = dlopen(libraries[i].toLocal8Bit().constData(), RTLD_NOW | RTLD_GLOBAL);
        if (!handle) {
            g_error = QString::fromLocal8Bit(dlerror());
            return;
        }
        all << handle;
    }
    bool ok = true;
// One name serves as symbol and as member, so the two must be spelled alike: sq_open fills
// g_api.sq_open. A single miss keeps ok false through all later lookups.
#define RODUVO_RESOLVE(fn) ok = resolve(all, #fn, &g_api.fn) && ok;
    RODUVO_RESOLVE(sq_open)
    RODUVO_RESOLVE(sq_close)
    RODUVO_RESOLVE(sq_setforeignptr)
    RODUVO_RESOLVE(sq_getforeignptr)
    RODUVO_RESOLVE(sq_setprintfunc)
    RODUVO_RESOLVE(sq_pushroottable)
    RODUVO_RESOLVE(sq_pushstring)
    RODUVO_RESOLVE(sq_newclosure)
    RODUVO_RESOLVE(sq_newslot)
    RODUVO_RESOLVE(sq_pop)
    RODUVO_RESOLVE(sq_gettop)
    RODUVO_RESOLVE(sq_settop)
    RODUVO_RESOLVE(sq_get)
    RODUVO_RESOLVE(sq_pushuserpointer)
    RODUVO_RESOLVE(sq_pushinteger)
    RODUVO_RESOLVE(sq_call)
    RODUVO_RESOLVE(sq_gettype)
    RODUVO_RESOLVE(sq_getinteger)
    RODUVO_RESOLVE(sq_getuserpointer)
    RODUVO_RESOLVE(sq_throwerror)
    RODUVO_RESOLVE(sqstd_seterrorhandlers)
    RODUVO_RESOLVE(sqstd_register_iolib)
    RODUVO_RESOLVE(sqstd_dofile)
#undef RODUVO_RESOLVE
    if (!ok) {
        g_error = QCoreApplication::translate("QObject", "the Squirrel library lacks a function");
        return;
    }
    g_loaded = true;
}

#else

void load() {
    // The initialisers are matched by position, so their order must follow the member order of
    // SquirrelApi.
    g_api = {::sq_open,
             ::sq_close,
             ::sq_setforeignptr,
             ::sq_getforeignptr,
             ::sq_setprintfunc,
             ::sq_pushroottable,
             ::sq_pushstring,
             ::sq_newclosure,
             ::sq_newslot,
             ::sq_pop,
             ::sq_gettop,
             ::sq_settop,
             ::sq_get,
             ::sq_pushuserpointer,
             ::sq_pushinteger,
             ::sq_call,
             ::sq_gettype,
             ::sq_getinteger,
             ::sq_getuserpointer,
             ::sq_throwerror,
             ::sqstd_seterrorhandlers,
             ::sqstd_register_iolib,
             ::sqstd_dofile};
    g_loaded = true;
}

#endif

} // namespace

const SquirrelApi* squirrelApi(QString* error) {
    // Concurrent first callers wait here until load has ended, so g_loaded and g_error are settled
    // before they are read.
    std::call_once(g_once, load);
    if (!g_loaded && error)
        *error = g_error;
    return g_loaded ? &g_api : nullptr;
}
