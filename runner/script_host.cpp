#include "runner/script_host.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxWritePairs = 10;

// Set before the first VM is made; constant afterwards.
const SquirrelApi* api = nullptr;

void format_text(char (&text)[1024], const SQChar* format, va_list args) {
    memset(text, 0, sizeof text);
    vsnprintf(text, sizeof text, format, args);
}

JobRun* run_of(HSQUIRRELVM vm) {
    return static_cast<JobRun*>(api->sq_getforeignptr(vm));
}

void script_print(HSQUIRRELVM vm, const SQChar* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    format_text(text, format, args);
    va_end(args);
    if (JobRun* run = run_of(vm))
        run->text(text);
}

// What the engine prints as an error besides the handlers below: nothing
// for a failure that already has its own line (the dumper gone, Cancel).
void script_error(HSQUIRRELVM vm, const SQChar* format, ...) {
    JobRun* run = run_of(vm);
    if (!run || run->quietReport)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    format_text(text, format, args);
    va_end(args);
    run->text(text);
}

void discard_print(HSQUIRRELVM, const SQChar*, ...) {}

// A value as a person reads it: what a script throws need not be a text.
// Instances and tables are named by their type: turning them into text
// would run the script's own code in the middle of its failure.
std::string value_text(HSQUIRRELVM vm, SQInteger index) {
    char text[64];
    switch (api->sq_gettype(vm, index)) {
    case OT_STRING: {
        const SQChar* s = nullptr;
        if (SQ_SUCCEEDED(api->sq_getstring(vm, index, &s)) && s)
            return s;
        return {};
    }
    case OT_INTEGER: {
        SQInteger i = 0;
        api->sq_getinteger(vm, index, &i);
        snprintf(text, sizeof text, "%lld", static_cast<long long>(i));
        return text;
    }
    case OT_FLOAT: {
        SQFloat f = 0;
        api->sq_getfloat(vm, index, &f);
        snprintf(text, sizeof text, "%g", double(f));
        return text;
    }
    case OT_BOOL: {
        SQBool b = SQFalse;
        api->sq_getbool(vm, index, &b);
        return b ? "true" : "false";
    }
    case OT_NULL:
        return "null";
    case OT_TABLE:
        return "(table)";
    case OT_ARRAY:
        return "(array)";
    case OT_INSTANCE:
        return "(instance)";
    default:
        return "(value)";
    }
}

// A failure the runner explains: the script sees value, and when value
// reaches the error handler no report is printed.
void explain(JobRun* run, const std::string& value) {
    run->explainedError = value;
}

bool is_explained(const JobRun* run, const std::string& value) {
    return run->explainedError == value;
}

// Texts the engine hands on stay short: a thrown value may be a string of
// any length.
constexpr size_t kMaxFailureText = 1000;
std::string shortened(std::string text) {
    if (text.size() <= kMaxFailureText)
        return text;
    size_t cut = kMaxFailureText;
    while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80)
        --cut; // on a character
    text.resize(cut);
    return text + "...";
}

// A source as the engine names it, as a person reads it: the library's
// files by their place in it ("lib/range.nut").
std::string shown_source(const JobRun* run, const char* source) {
    const std::string text = source ? source : "?";
    const std::string library = run->libraryFolder + "/";
    if (!run->libraryFolder.empty() && text.compare(0, library.size(), library) == 0)
        return "lib/" + text.substr(library.size());
    return text;
}

// The compile error handler: where and what, for the one-line summary that
// the program prints (the engine's own report would only repeat it).
void compiler_error(HSQUIRRELVM vm, const SQChar* description, const SQChar* source, SQInteger line,
                    SQInteger column) {
    JobRun* run = run_of(vm);
    if (!run)
        return;
    run->quietReport = false;
    char where[1024];
    snprintf(where, sizeof where, "%s:%lld:%lld: %s", shown_source(run, source).c_str(),
             static_cast<long long>(line), static_cast<long long>(column),
             description ? description : "");
    run->failure = shortened(where);
    run->compileError = description ? description : "";
}

// A frame of the call stack as a person reads it: "read_page
// (board.nut:12)", a native's "cpu_read (native)".
std::string frame_text(const JobRun* run, const SQStackInfos& si) {
    const std::string function = si.funcname ? si.funcname : "?";
    if (si.line <= 0 || !si.source)
        return function + " (native)";
    return function + " (" + shown_source(run, si.source) + ":" +
           std::to_string(static_cast<long long>(si.line)) + ")";
}

// The call stack of an error, on one line, innermost first: the first
// frames and the last few of a deep one.
std::string call_stack(HSQUIRRELVM vm, const JobRun* run) {
    constexpr SQInteger kFirst = 12, kLast = 3;
    SQInteger depth = 0;
    SQStackInfos si;
    while (SQ_SUCCEEDED(api->sq_stackinfos(vm, depth + 1, &si)))
        ++depth;
    std::string text = "Call stack: ";
    for (SQInteger level = 1; level <= depth; ++level) {
        if (level > kFirst && level <= depth - kLast) {
            text += " < ... " + std::to_string(static_cast<long long>(depth - kFirst - kLast)) +
                    " more ...";
            level = depth - kLast;
            continue;
        }
        if (SQ_FAILED(api->sq_stackinfos(vm, level, &si)))
            break;
        text += (level > 1 ? " < " : "") + frame_text(run, si);
    }
    return text;
}

// The runtime error handler, for an error the script did not catch: where
// it was raised, for the one-line summary that the program prints (the
// innermost frame of the script's own files: an error that the library
// hands on is placed at the script's line that called it), and the call
// stack once. Squirrel's own report (every frame with its locals) is
// never printed.
SQInteger runtime_error(HSQUIRRELVM vm) {
    JobRun* run = run_of(vm);
    if (!run)
        return 0;
    run->quietReport = api->sq_gettop(vm) >= 2 && is_explained(run, value_text(vm, 2));
    // An error that a dofile hands on has been reported, with its place,
    // inside the file it ran.
    if (!run->includeWhere.empty() && api->sq_gettop(vm) >= 2 &&
        value_text(vm, 2) == run->includeError) {
        run->errorWhere = run->includeWhere;
        run->includeWhere.clear();
        return 0;
    }
    run->errorWhere.clear();
    std::string innermost;
    const std::string library = run->libraryFolder + "/";
    SQStackInfos si;
    for (SQInteger level = 1; SQ_SUCCEEDED(api->sq_stackinfos(vm, level, &si)); ++level) {
        if (si.line <= 0 || !si.source)
            continue;
        const std::string place =
            shown_source(run, si.source) + ":" + std::to_string(static_cast<long long>(si.line));
        if (innermost.empty())
            innermost = place;
        if (run->libraryFolder.empty() ||
            std::string(si.source).compare(0, library.size(), library) != 0) {
            run->errorWhere = place;
            break;
        }
    }
    if (run->errorWhere.empty())
        run->errorWhere = innermost;
    if (!run->quietReport)
        run->text(call_stack(vm, run).c_str());
    return 0;
}

// An error a dofile handed on is the one raised next only until the
// script calls a native again.
void forget_include(HSQUIRRELVM vm) {
    if (JobRun* run = run_of(vm))
        run->includeWhere.clear();
}

// Where the script made the native call now running, for its trace: the
// innermost frame of the script's own files, outside the library (the line
// that called read_range, not read_range's), else the innermost of all.
std::string call_place(HSQUIRRELVM vm, const JobRun* run) {
    if (!run->trace)
        return {};
    std::string first;
    const std::string library = run->libraryFolder + "/";
    SQStackInfos si;
    for (SQInteger level = 1; SQ_SUCCEEDED(api->sq_stackinfos(vm, level, &si)); ++level) {
        if (si.line <= 0 || !si.source)
            continue;
        const std::string place =
            shown_source(run, si.source) + ":" + std::to_string(static_cast<long long>(si.line));
        if (first.empty())
            first = place;
        if (run->libraryFolder.empty() ||
            std::string(si.source).compare(0, library.size(), library) != 0)
            return place;
    }
    return first;
}

SQRESULT get_worker_arg(HSQUIRRELVM vm, JobRun** out) {
    SQUserPointer p = nullptr;
    if (SQ_FAILED(api->sq_getuserpointer(vm, 2, &p)))
        return api->sq_throwerror(vm, "1st argument must be d (userpointer)");
    *out = static_cast<JobRun*>(p);
    return SQ_OK;
}

// Cancel is honoured between two native calls: the script sees an error.
SQRESULT throw_canceled(HSQUIRRELVM vm, JobRun* run) {
    explain(run, "canceled");
    return api->sq_throwerror(vm, "canceled");
}

// The device takes 32-bit bus addresses; a larger one must not wrap.
bool address_in_range(SQInteger address) {
    return address >= 0 && address <= SQInteger(0xFFFFFFFF);
}

// The parts go to the runner before the image's first bytes. A job whose
// size is the script's must have parts by then.
SQRESULT settle_parts(HSQUIRRELVM vm, JobRun* run) {
    if (run->partsSettled || run->operation != int32_t(jobwire::JobOperation::DumpRom))
        return SQ_OK;
    if (run->parts.empty() && run->scriptSized)
        return api->sq_throwerror(vm, "the job leaves the image's size to the script: declare "
                                      "its parts with image_part before the first cpu_read");
    run->partsSettled = true;
    if (run->parts.empty())
        return SQ_OK;
    std::string error;
    const JobRun::Status status = run->settleParts(run->parts, &error);
    if (status == JobRun::Status::Canceled)
        return throw_canceled(vm, run);
    if (status != JobRun::Status::Ok)
        return api->sq_throwerror(vm, error.c_str());
    if (run->scriptSized)
        run->bytesExpected = int32_t(imagePartsSize(run->parts));
    return SQ_OK;
}

SQInteger image_part(HSQUIRRELVM vm) {
    forget_include(vm);
    if (api->sq_gettop(vm) < 4)
        return api->sq_throwerror(vm, "argument number error");
    if (api->sq_gettype(vm, 2) != OT_STRING || api->sq_gettype(vm, 3) != OT_INTEGER ||
        api->sq_gettype(vm, 4) != OT_INTEGER)
        return api->sq_throwerror(vm, "argument type error");
    JobRun* run = run_of(vm);
    if (!run)
        return SQ_ERROR;
    if (run->partsSettled)
        return api->sq_throwerror(vm, "image_part after the image's first cpu_read");
    const SQChar* name = nullptr;
    SQInteger address = 0, size = 0;
    api->sq_getstring(vm, 2, &name);
    api->sq_getinteger(vm, 3, &address);
    api->sq_getinteger(vm, 4, &size);
    if (!address_in_range(address))
        return api->sq_throwerror(vm, "address out of range");
    if (size <= 0 || size > SQInteger(kMaxPartsImage))
        return api->sq_throwerror(vm, "image_part: a part has 1 byte to 64 MB");
    run->parts.push_back({name ? name : "", uint32_t(address), uint32_t(size)});
    const std::string problem = imagePartsProblem(run->parts);
    if (!problem.empty()) {
        run->parts.pop_back();
        return api->sq_throwerror(vm, ("image_part: " + problem).c_str());
    }
    return 0;
}

SQInteger save_lanes(HSQUIRRELVM vm) {
    forget_include(vm);
    if (api->sq_gettop(vm) < 2)
        return api->sq_throwerror(vm, "argument number error");
    const SQChar* text = nullptr;
    if (api->sq_gettype(vm, 2) != OT_STRING || SQ_FAILED(api->sq_getstring(vm, 2, &text)))
        return api->sq_throwerror(vm, "argument type error");
    JobRun* run = run_of(vm);
    if (!run)
        return SQ_ERROR;
    SaveWiring wiring = SaveWiring::Unknown;
    if (!text || !parseSaveWiring(text, &wiring))
        return api->sq_throwerror(vm, "save_lanes takes \"odd\", \"even\" or \"both\"");
    if (run->wiring != SaveWiring::Unknown && run->wiring != wiring)
        return api->sq_throwerror(vm, "save_lanes: the board's lanes are stated once");
    if (run->wiring == SaveWiring::Unknown) {
        run->wiring = wiring;
        run->stateWiring(wiring);
    }
    return 0;
}

SQInteger cpu_read(HSQUIRRELVM vm) {
    forget_include(vm);
    if (api->sq_gettop(vm) < 4)
        return api->sq_throwerror(vm, "argument number error");
    if (api->sq_gettype(vm, 3) != OT_INTEGER || api->sq_gettype(vm, 4) != OT_INTEGER)
        return api->sq_throwerror(vm, "argument type error");
    SQInteger address = 0, length = 0;
    api->sq_getinteger(vm, 3, &address);
    api->sq_getinteger(vm, 4, &length);
    JobRun* run = nullptr;
    if (SQ_FAILED(get_worker_arg(vm, &run)))
        return SQ_ERROR;
    // d is the script's own handle: one that points anywhere else is not
    // followed.
    if (run != run_of(vm))
        return api->sq_throwerror(vm, "1st argument must be d (userpointer)");
    if (!address_in_range(address))
        return api->sq_throwerror(vm, "address out of range");
    if (SQ_FAILED(settle_parts(vm, run)))
        return SQ_ERROR;
    // The image holds exactly bytesExpected bytes; nothing may land past it.
    if (length < 0 || length > SQInteger(run->bytesExpected) - run->bytesDone)
        return api->sq_throwerror(vm, "read past end of buffer");
    if (length == 0)
        return 0;
    const JobRun::ReadResult r =
        run->busRead(uint32_t(address), uint32_t(length), call_place(vm, run));
    if (r.status == JobRun::Status::Canceled)
        return throw_canceled(vm, run);
    run->bytesDone += r.delivered;
    if (r.status != JobRun::Status::Ok) {
        // The runner has said why in a line of its own when the dumper
        // stopped answering; a read the script got wrong is the script's.
        if (r.status == JobRun::Status::Failed)
            explain(run, r.error);
        return api->sq_throwerror(vm, r.error.c_str()); // the VM keeps its own copy
    }
    return 0;
}

SQInteger cpu_peek(HSQUIRRELVM vm) {
    forget_include(vm);
    if (api->sq_gettop(vm) < 3)
        return api->sq_throwerror(vm, "argument number error");
    if (api->sq_gettype(vm, 3) != OT_INTEGER)
        return api->sq_throwerror(vm, "argument type error");
    SQInteger address = 0;
    api->sq_getinteger(vm, 3, &address);
    JobRun* run = nullptr;
    if (SQ_FAILED(get_worker_arg(vm, &run)))
        return SQ_ERROR;
    if (run != run_of(vm))
        return api->sq_throwerror(vm, "1st argument must be d (userpointer)");
    if (!address_in_range(address))
        return api->sq_throwerror(vm, "address out of range");
    const JobRun::PeekResult r = run->busPeek(uint32_t(address), call_place(vm, run));
    if (r.status == JobRun::Status::Canceled)
        return throw_canceled(vm, run);
    if (r.status != JobRun::Status::Ok) {
        if (r.status == JobRun::Status::Failed)
            explain(run, r.error);
        return api->sq_throwerror(vm, r.error.c_str());
    }
    api->sq_pushinteger(vm, r.value);
    return 1;
}

SQInteger cpu_write(HSQUIRRELVM vm) {
    forget_include(vm);
    const SQInteger top = api->sq_gettop(vm);
    if (top < 4)
        return api->sq_throwerror(vm, "argument number error");
    int32_t addresses[kMaxWritePairs] = {};
    int32_t values[kMaxWritePairs] = {};
    int32_t pairs = 0;
    for (SQInteger k = 3; k < top && pairs < kMaxWritePairs; k += 2) {
        if (api->sq_gettype(vm, k) != OT_INTEGER || api->sq_gettype(vm, k + 1) != OT_INTEGER)
            return api->sq_throwerror(vm, "argument type error");
        SQInteger a = 0, v = 0;
        api->sq_getinteger(vm, k, &a);
        api->sq_getinteger(vm, k + 1, &v);
        if (!address_in_range(a))
            return api->sq_throwerror(vm, "address out of range");
        addresses[pairs] = int32_t(uint32_t(a));
        values[pairs] = int32_t(v);
        ++pairs;
    }
    // cpu_write does not look at d: the run is the VM's own.
    JobRun* run = run_of(vm);
    if (!run)
        return SQ_ERROR;
    switch (run->busWrite(addresses, values, pairs, call_place(vm, run))) {
    case JobRun::Status::Ok:
        return 0;
    case JobRun::Status::Canceled:
        return throw_canceled(vm, run);
    case JobRun::Status::Refused:
        return api->sq_throwerror(vm, "the runner refused the write");
    case JobRun::Status::Failed:
        break;
    }
    // The runner has said it in a line of its own. The script sees no
    // message of the write's own: the error it gets is the engine's last.
    api->sq_getlasterror(vm);
    explain(run, value_text(vm, -1));
    api->sq_pop(vm, 1);
    return SQ_ERROR;
}

SQInteger save_byte(HSQUIRRELVM vm) {
    forget_include(vm);
    if (api->sq_gettop(vm) < 3)
        return api->sq_throwerror(vm, "argument number error");
    if (api->sq_gettype(vm, 3) != OT_INTEGER)
        return api->sq_throwerror(vm, "argument type error");
    SQInteger offset = 0;
    api->sq_getinteger(vm, 3, &offset);
    JobRun* run = nullptr;
    if (SQ_FAILED(get_worker_arg(vm, &run)))
        return SQ_ERROR;
    if (run != run_of(vm))
        return api->sq_throwerror(vm, "1st argument must be d (userpointer)");
    if (offset < 0 || offset >= SQInteger(run->writeImage.size()))
        return api->sq_throwerror(vm, "save_byte offset out of range");
    api->sq_pushinteger(vm, run->writeImage[size_t(offset)]);
    return 1;
}

// The file a relative path names: the script process works in the
// script's folder.
std::string looked_for(const char* path) {
    if (path[0] == '/')
        return path;
    char folder[4096];
    if (!getcwd(folder, sizeof folder))
        return path;
    return std::string(folder) + "/" + path;
}

// Why a script file cannot be compiled: one that does not open, or is not
// a file. Empty when it opens.
std::string script_file_problem(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    int problem = fd < 0 ? errno : 0;
    struct stat st = {};
    if (fd >= 0) {
        if (fstat(fd, &st) != 0)
            problem = errno;
        else if (S_ISDIR(st.st_mode))
            problem = EISDIR;
        close(fd);
    }
    if (problem == 0)
        return {};
    const std::string file = looked_for(path);
    if (problem == EACCES || problem == EPERM)
        return "the script may not open " + file;
    return "cannot open the file " + file + " (" + strerror(problem) + ")";
}

// The file a dofile or loadfile of path opens: path itself (relative to
// the script's folder, where the process works), else, for a relative path
// that is not there, the library's file of that name. Empty, with the
// script error raised, when neither opens.
std::string script_file(HSQUIRRELVM vm, const char* path) {
    const std::string why = script_file_problem(path);
    if (why.empty())
        return path;
    const JobRun* run = run_of(vm);
    if (path[0] != '/' && run && !run->libraryFolder.empty() && access(path, F_OK) != 0 &&
        errno == ENOENT) {
        const std::string inLibrary = run->libraryFolder + "/" + path;
        if (script_file_problem(inLibrary.c_str()).empty())
            return inLibrary;
        api->sq_throwerror(vm, (why + ", nor in the library " + run->libraryFolder).c_str());
        return {};
    }
    api->sq_throwerror(vm, why.c_str());
    return {};
}

// dofile(path) as the io library has it, but a file it cannot open is
// named, a file outside the script's folder is told apart from one that is
// not there, and a compile error in it is always reported with its place.
// Relative paths are the script's folder's: the script process works there.
SQInteger script_dofile(HSQUIRRELVM vm) {
    const SQChar* path = nullptr;
    if (api->sq_gettop(vm) < 2 || SQ_FAILED(api->sq_getstring(vm, 2, &path)) || !path)
        return api->sq_throwerror(vm, "argument type error");
    forget_include(vm);
    JobRun* run = run_of(vm);
    const std::string file = script_file(vm, path);
    if (file.empty())
        return SQ_ERROR;
    api->sq_push(vm, 1); // this, for the file's top level
    if (SQ_SUCCEEDED(api->sqstd_dofile(vm, file.c_str(), SQTrue, SQTrue)))
        return 1;
    // The error handler has seen the error where the file raised it.
    if (run) {
        run->includeWhere = run->errorWhere;
        api->sq_getlasterror(vm);
        run->includeError = value_text(vm, -1);
        api->sq_pop(vm, 1);
    }
    return SQ_ERROR;
}

// loadfile(path[, raiseerror]) as the io library has it, with dofile's
// checks and messages.
SQInteger script_loadfile(HSQUIRRELVM vm) {
    const SQChar* path = nullptr;
    if (api->sq_gettop(vm) < 2 || SQ_FAILED(api->sq_getstring(vm, 2, &path)) || !path)
        return api->sq_throwerror(vm, "argument type error");
    SQBool printErrors = SQFalse;
    if (api->sq_gettop(vm) >= 3)
        api->sq_getbool(vm, 3, &printErrors);
    const std::string file = script_file(vm, path);
    if (file.empty())
        return SQ_ERROR;
    if (SQ_SUCCEEDED(api->sqstd_loadfile(vm, file.c_str(), printErrors)))
        return 1;
    return SQ_ERROR;
}

void register_native(HSQUIRRELVM vm, const char* name, SQFUNCTION fn) {
    api->sq_pushroottable(vm);
    api->sq_pushstring(vm, name, -1);
    api->sq_newclosure(vm, fn, 0);
    api->sq_newslot(vm, -3, SQFalse);
    api->sq_pop(vm, 1);
}

HSQUIRRELVM create_script_vm(JobRun* run) {
    HSQUIRRELVM vm = api->sq_open(1024);
    if (run) {
        api->sq_setforeignptr(vm, run);
        api->sq_setprintfunc(vm, script_print, script_error);
    } else {
        api->sq_setprintfunc(vm, discard_print, discard_print);
    }
    api->sq_pushroottable(vm);
    api->sqstd_seterrorhandlers(vm);
    // The same reports as the standard handlers give, and where each error
    // was raised, for the one-line summary.
    api->sq_setcompilererrorhandler(vm, compiler_error);
    api->sq_newclosure(vm, runtime_error, 0);
    api->sq_seterrorhandler(vm);
    api->sqstd_register_iolib(vm);
    return vm;
}

// Calls the root table's function name(d, values...). *missing tells a
// script without that function from one whose call failed.
SQRESULT call_script_function(HSQUIRRELVM vm, const char* name, JobRun* run, int count,
                              const SQInteger* values, bool* missing) {
    const SQInteger top = api->sq_gettop(vm);
    SQRESULT result = -1;
    api->sq_pushroottable(vm);
    api->sq_pushstring(vm, name, -1);
    *missing = SQ_FAILED(api->sq_get(vm, -2));
    if (!*missing) {
        api->sq_pushroottable(vm);
        api->sq_pushuserpointer(vm, run);
        for (int i = 0; i < count; ++i)
            api->sq_pushinteger(vm, values[i]);
        result = api->sq_call(vm, count + 2, SQFalse, SQTrue);
    }
    api->sq_settop(vm, top);
    return result;
}

bool has_function(HSQUIRRELVM vm, const char* name) {
    const SQInteger top = api->sq_gettop(vm);
    api->sq_pushroottable(vm);
    api->sq_pushstring(vm, name, -1);
    const bool found = SQ_SUCCEEDED(api->sq_get(vm, -2)) && api->sq_gettype(vm, -1) == OT_CLOSURE;
    api->sq_settop(vm, top);
    return found;
}

// Why the last call failed: where, and the value raised. A compile error
// of a file the script included, raised on through its dofile, keeps the
// place in that file.
std::string runtime_failure(HSQUIRRELVM vm, const JobRun* run) {
    api->sq_getlasterror(vm);
    const std::string value = value_text(vm, -1);
    api->sq_pop(vm, 1);
    if (!run->compileError.empty() && value == run->compileError)
        return run->failure;
    // The runner's own line is the reason.
    if (is_explained(run, value))
        return {};
    return shortened(run->errorWhere.empty() ? value : run->errorWhere + ": " + value);
}

// Loads the script and runs its top level. False, with the failure set,
// when it does not load.
bool load_script(HSQUIRRELVM vm, JobRun* run) {
    run->failure.clear();
    run->errorWhere.clear();
    run->compileError.clear();
    if (SQ_SUCCEEDED(api->sqstd_dofile(vm, run->scriptPath.c_str(), SQFalse, SQTrue)))
        return true;
    // A compile error has set the failure with its place already; a script
    // that is not there (gone since the job was started) is named.
    if (run->failure.empty())
        run->failure = shortened(script_file_problem(run->scriptPath.c_str()));
    if (run->failure.empty())
        run->failure = runtime_failure(vm, run);
    if (run->failure.empty() || run->failure == "null")
        run->failure = "the script could not be loaded";
    return false;
}

void register_natives(HSQUIRRELVM vm) {
    register_native(vm, "cpu_read", cpu_read);
    register_native(vm, "cpu_peek", cpu_peek);
    register_native(vm, "cpu_write", cpu_write);
    register_native(vm, "save_byte", save_byte);
    register_native(vm, "image_part", image_part);
    register_native(vm, "save_lanes", save_lanes);
    register_native(vm, "dofile", script_dofile);
    register_native(vm, "loadfile", script_loadfile);
}

struct EntryPoint {
    jobwire::JobOperation operation;
    const char* function;
    jobwire::HostMessage start, finish;
};
constexpr EntryPoint kEntryPoints[] = {
    {jobwire::JobOperation::DumpRom, "cpu_dump", jobwire::StartRom, jobwire::FinishRom},
    {jobwire::JobOperation::DumpSave, "save_dump", jobwire::StartSave, jobwire::FinishSave},
    {jobwire::JobOperation::WriteSave, "save_write", jobwire::StartWrite, jobwire::FinishWrite},
};

// The script's file name, as the engine names it in its reports.
const char* script_name(const JobRun* run) {
    const size_t slash = run->scriptPath.rfind('/');
    return run->scriptPath.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

bool dump_core(HSQUIRRELVM vm, JobRun* run, const EntryPoint& entry) {
    if (!load_script(vm, run)) {
        run->host(jobwire::ScriptError);
        return false;
    }
    // A job of the script's size: as much as the parts its top level
    // declared (0 when it declares them later, or not at all).
    const SQInteger size =
        run->scriptSized ? SQInteger(imagePartsSize(run->parts)) : SQInteger(run->bytesExpected);
    const SQInteger args[2] = {size, size};
    run->host(entry.start);
    bool missing = false;
    SQRESULT result = call_script_function(vm, entry.function, run, 2, args, &missing);
    if (SQ_FAILED(result)) {
        if (missing) {
            run->failure =
                shortened(std::string(script_name(run)) + ": the script has no " + entry.function);
        } else {
            run->failure = runtime_failure(vm, run);
        }
    } else if (!run->partsSettled && SQ_FAILED(settle_parts(vm, run))) {
        // A dump that read nothing still says its parts, or why it has none.
        result = SQ_ERROR;
        api->sq_getlasterror(vm);
        run->failure = shortened(std::string(script_name(run)) + ": " + value_text(vm, -1));
        api->sq_pop(vm, 1);
    }
    run->host(entry.finish);
    return SQ_SUCCEEDED(result);
}

} // namespace

bool run_mapper_script(JobRun* run, const SquirrelApi* engine) {
    api = engine;
    const EntryPoint* entry = nullptr;
    for (const EntryPoint& e : kEntryPoints)
        if (int32_t(e.operation) == run->operation)
            entry = &e;
    if (!entry) {
        run->host(jobwire::UnknownOperation);
        return false;
    }
    HSQUIRRELVM vm = create_script_vm(run);
    register_natives(vm);
    const bool ok = dump_core(vm, run, *entry);
    api->sq_pop(vm, 1);
    api->sq_close(vm);
    return ok;
}

uint8_t inspect_mapper_script(JobRun* run, const SquirrelApi* engine) {
    api = engine;
    HSQUIRRELVM vm = create_script_vm(run);
    register_natives(vm);
    uint8_t functions = 0;
    if (load_script(vm, run)) {
        // What its top level declared, for the program's default size.
        std::string ignored;
        if (!run->parts.empty())
            run->settleParts(run->parts, &ignored);
        if (has_function(vm, "cpu_dump"))
            functions |= jobwire::HasCpuDump;
        if (has_function(vm, "save_dump"))
            functions |= jobwire::HasSaveDump;
        if (has_function(vm, "save_write"))
            functions |= jobwire::HasSaveWrite;
    }
    api->sq_pop(vm, 1);
    api->sq_close(vm);
    return functions;
}
