#include "runner/script_host.h"

#include "platform/platform.h"

#include "runner/squirrel_api.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kMaxWritePairs = 10;

// Set before the first VM is made; constant afterwards.
const SquirrelApi* api = nullptr;

void format_text(char (&text)[1024], const SQChar* format, va_list args) {
    memset(text, 0, sizeof text);
    vsnprintf(text, sizeof text, format, args);
}

void script_print(HSQUIRRELVM vm, const SQChar* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    format_text(text, format, args);
    va_end(args);
    if (auto* run = static_cast<JobRun*>(api->sq_getforeignptr(vm)))
        run->text(text);
}

// Squirrel's error reports: a failure that already has its own line (the
// dumper gone, Cancel) would otherwise be told again as a call stack with
// the locals of every frame, thousands of lines for a deep recursion.
void script_error(HSQUIRRELVM vm, const SQChar* format, ...) {
    auto* run = static_cast<JobRun*>(api->sq_getforeignptr(vm));
    if (!run || run->explained)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    format_text(text, format, args);
    va_end(args);
    run->text(text);
}

void discard_print(HSQUIRRELVM, const SQChar*, ...) {}

SQRESULT get_worker_arg(HSQUIRRELVM vm, JobRun** out) {
    SQUserPointer p = nullptr;
    if (SQ_FAILED(api->sq_getuserpointer(vm, 2, &p)))
        return api->sq_throwerror(vm, "1st argument must be d (userpointer)");
    *out = static_cast<JobRun*>(p);
    return SQ_OK;
}

// Cancel is honoured between two native calls: the script sees an error.
SQRESULT throw_canceled(HSQUIRRELVM vm, JobRun* run) {
    run->explained = true;
    return api->sq_throwerror(vm, "canceled");
}

// The device takes 32-bit bus addresses; a larger one must not wrap.
bool address_in_range(SQInteger address) {
    return address >= 0 && address <= SQInteger(0xFFFFFFFF);
}

// Reads go uncached straight into this buffer, so it is sector-aligned; it
// grows to the largest read a script asks for.
class ReadBuffer {
  public:
    ~ReadBuffer() { platform::freeAligned(bytes_); }
    uint8_t* get(size_t length) {
        if (length > size_) {
            platform::freeAligned(bytes_);
            bytes_ = static_cast<uint8_t*>(platform::allocAligned(length));
            size_ = bytes_ ? length : 0;
        }
        return bytes_;
    }

  private:
    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
};
ReadBuffer g_readBuffer;

SQInteger cpu_read(HSQUIRRELVM vm) {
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
    if (run->stopRequested())
        return throw_canceled(vm, run);
    if (!address_in_range(address))
        return api->sq_throwerror(vm, "address out of range");
    // The image holds exactly bytesExpected bytes; nothing may land past it.
    if (length < 0 || length > SQInteger(run->bytesExpected) - run->bytesDone)
        return api->sq_throwerror(vm, "read past end of buffer");
    if (length == 0)
        return 0;

    uint8_t* buffer = g_readBuffer.get(size_t(length));
    if (!buffer)
        return api->sq_throwerror(vm, "not enough memory for the read");
    // What was read ahead from address 0 is this read's beginning.
    size_t ahead = 0;
    if (address == 0 && run->readAheadLength > 0) {
        ahead = std::min(size_t(length), run->readAheadLength);
        memcpy(buffer, run->readAhead, ahead);
    }
    run->readAheadLength = 0;
    int32_t got = int32_t(ahead);
    if (size_t(length) > ahead) {
        DeviceLink& link = *run->link;
        const int32_t rest =
            link.hooks.busRead(link, uint32_t(address + SQInteger(ahead)), buffer + ahead,
                               uint32_t(length - SQInteger(ahead)));
        got += rest > 0 ? rest : 0;
    }
    const int32_t delivered = got > int32_t(length) ? int32_t(length) : got;
    run->data(buffer, size_t(delivered));
    run->bytesDone += delivered;
    // A read the device did not answer in full (the drive went away, a read
    // past the end of the bus) must not pass for a good dump.
    if (delivered != int32_t(length)) {
        run->host(jobwire::DeviceStopped,
                  {uint32_t(address), uint32_t(delivered), uint32_t(length)});
        run->explained = true;
        char text[96];
        snprintf(text, sizeof text, "device read error at 0x%X: %d of %d bytes", unsigned(address),
                 int(delivered), int(length));
        return api->sq_throwerror(vm, text); // the VM keeps its own copy
    }
    return 0;
}

SQInteger cpu_write(HSQUIRRELVM vm) {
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
    auto* run = static_cast<JobRun*>(api->sq_getforeignptr(vm));
    if (run)
        run->readAheadLength = 0; // the board changes: what was read ahead is stale
    if (run && run->stopRequested())
        return throw_canceled(vm, run);
    // cpu_write does not look at d: the run is the VM's own.
    if (!run || run->link->hooks.busWrite(*run->link, addresses, values, pairs) == 0) {
        // After the dumper stopped answering, a write that fails (a script
        // putting its registers back) is no news.
        if (run && !run->explained) {
            run->host(jobwire::BusWriteFailed);
            run->explained = true;
        }
        return SQ_ERROR;
    }
    return 0;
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

// The error the VM raised last, when it is a text.
std::string last_error(HSQUIRRELVM vm) {
    std::string text;
    api->sq_getlasterror(vm);
    const SQChar* s = nullptr;
    if (api->sq_gettype(vm, -1) == OT_STRING && SQ_SUCCEEDED(api->sq_getstring(vm, -1, &s)) && s)
        text = s;
    api->sq_pop(vm, 1);
    return text;
}

bool dump_core(HSQUIRRELVM vm, JobRun* run) {
    if (SQ_FAILED(api->sqstd_dofile(vm, run->scriptPath.c_str(), SQFalse, SQTrue))) {
        run->failure = last_error(vm);
        if (run->failure.empty())
            run->failure = "the script could not be loaded";
        run->host(jobwire::ScriptError);
        return false;
    }
    const bool rom = run->operation == 0;
    const SQInteger size = run->bytesExpected;
    const SQInteger args[2] = {size, size};
    run->host(rom ? jobwire::StartRom : jobwire::StartSave);
    const char* function = rom ? "cpu_dump" : "save_dump";
    bool missing = false;
    const SQRESULT result = call_script_function(vm, function, run, 2, args, &missing);
    if (SQ_FAILED(result))
        run->failure = missing ? std::string("the script has no ") + function : last_error(vm);
    run->host(rom ? jobwire::FinishRom : jobwire::FinishSave);
    // A script that catches "canceled" still ends a cancelled job.
    return SQ_SUCCEEDED(result) && !run->stopRequested();
}

} // namespace

bool run_mapper_script(JobRun* run, const SquirrelApi* engine) {
    api = engine;
    if (run->operation != 0 && run->operation != 2) {
        run->host(jobwire::UnknownOperation);
        return false;
    }
    HSQUIRRELVM vm = create_script_vm(run);
    register_native(vm, "cpu_read", cpu_read);
    register_native(vm, "cpu_write", cpu_write);
    const bool ok = dump_core(vm, run);
    api->sq_pop(vm, 1);
    api->sq_close(vm);
    return ok;
}
