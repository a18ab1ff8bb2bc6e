/*
 * Runs one dump job in an embedded Squirrel VM. The worker travels as the VM's foreign pointer,
 * for printing and cpu_write's cancel check, and as the first script argument, which the script
 * hands back to the natives. Control goes from run_mapper_script into the script's dump function
 * and from there back into cpu_read and cpu_write, which reach the bus through deviceHooks().
 * Bytes read collect in jobBuffer, with bytesDone as the cursor from one call to the next.
 */
#include "worker/script_host.h"

#include "device/bus.h"
#include "worker/famicom_thread.h"

#include "worker/squirrel_api.h"
#include <QObject>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kMaxWritePairs = 10;

// Loaded before the first VM is made; constant afterwards.
const SquirrelApi* api = nullptr;

// Serves as both print and error output of the VM. Text beyond 1023 bytes is cut off, since
// vsnprintf keeps the last byte for the terminator.
void script_print(HSQUIRRELVM vm, const SQChar* format, ...) {
    char text[1024];
    memset(text, 0, sizeof text);
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    auto* worker = static_cast<FamicomThread*>(api->sq_getforeignptr(vm));
    if (worker)
        emit worker->log(QString::fromUtf8(text));
}

void discard_print(HSQUIRRELVM, const SQChar*, ...) {}

// Stack slot 1 holds the script's this, so the first argument written in the script sits at index
// 2, and cpu_read finds address and length at 3 and 4.
SQRESULT get_worker_arg(HSQUIRRELVM vm, FamicomThread** out) {
    SQUserPointer p = nullptr;
    if (SQ_FAILED(api->sq_getuserpointer(vm, 2, &p)))
        return api->sq_throwerror(vm, "1st argument must be d (userpointer)");
    *out = static_cast<FamicomThread*>(p);
    return SQ_OK;
}

// Cancel is honoured between two native calls: the script sees an error.
bool cancelRequested(HSQUIRRELVM vm) {
    auto* worker = static_cast<FamicomThread*>(api->sq_getforeignptr(vm));
    return worker && worker->cancelRequested.load() != 0;
}

SQInteger cpu_read(HSQUIRRELVM vm) {
    if (api->sq_gettop(vm) < 4)
        return api->sq_throwerror(vm, "argument number error");
    if (api->sq_gettype(vm, 3) != OT_INTEGER || api->sq_gettype(vm, 4) != OT_INTEGER)
        return api->sq_throwerror(vm, "argument type error");
    // The length is checked below against the room left: with bytesExpected 32768 and bytesDone
    // 24576, 8192 still fits and 8193 is refused.
    SQInteger address = 0, length = 0;
    api->sq_getinteger(vm, 3, &address);
    api->sq_getinteger(vm, 4, &length);
    FamicomThread* worker = nullptr;
    if (SQ_FAILED(get_worker_arg(vm, &worker)))
        return SQ_ERROR;
    if (worker->cancelRequested.load())
        return api->sq_throwerror(vm, "canceled");
    // The buffer holds exactly bytesExpected bytes; nothing may land past it.
    if (!worker->jobBuffer || length < 0 ||
        length > SQInteger(worker->bytesExpected) - worker->bytesDone)
        return api->sq_throwerror(vm, "read past end of buffer");

    // The device takes 32-bit bus addresses.
    const int32_t delivered = deviceHooks().busRead(
        uint32_t(address), worker->jobBuffer + worker->bytesDone, uint32_t(length));
    // The cursor moves before the short-read test, so bytesDone and the progress also count the
    // bytes of a read that then fails.
    worker->bytesDone += delivered;
    emit worker->set_progress(worker->bytesDone, worker->bytesExpected);
    // A read the device did not answer in full (the drive went away, a read
    // past the end of the bus) must not pass for a good dump.
    if (delivered != int32_t(length)) {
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
    // Address and value alternate from slot 3: a call with two pairs has top 6, so k takes 3 and 5
    // and pairs ends at 2.
    for (SQInteger k = 3; k < top && pairs < kMaxWritePairs; k += 2) {
        if (api->sq_gettype(vm, k) != OT_INTEGER || api->sq_gettype(vm, k + 1) != OT_INTEGER)
            return api->sq_throwerror(vm, "argument type error");
        SQInteger a = 0, v = 0;
        api->sq_getinteger(vm, k, &a);
        api->sq_getinteger(vm, k + 1, &v);
        addresses[pairs] = int32_t(a);
        values[pairs] = int32_t(v);
        ++pairs;
    }
    // Type errors and cancellation both leave before busWrite, so a refused call puts none of its
    // pairs on the bus.
    if (cancelRequested(vm))
        return api->sq_throwerror(vm, "canceled");
    if (deviceHooks().busWrite(addresses, values, pairs) == 0)
        return SQ_ERROR;
    return 0;
}

void register_native(HSQUIRRELVM vm, const char* name, SQFUNCTION fn) {
    api->sq_pushroottable(vm);
    api->sq_pushstring(vm, name, -1);
    api->sq_newclosure(vm, fn, 0);
    // The root table is at -3, below the name and the closure; sq_newslot pops those two and the
    // last pop removes the table.
    api->sq_newslot(vm, -3, SQFalse);
    api->sq_pop(vm, 1);
}

HSQUIRRELVM create_script_vm(FamicomThread* worker) {
    HSQUIRRELVM vm = api->sq_open(1024);
    SQPRINTFUNCTION print = discard_print;
    if (worker) {
        api->sq_setforeignptr(vm, worker);
        print = script_print;
    }
    api->sq_setprintfunc(vm, print, print);
    // This root table stays on the stack while the script runs: sqstd_register_iolib fills the
    // table on top, and sqstd_dofile later takes it as the script's this. run_mapper_script pops
    // it.
    api->sq_pushroottable(vm);
    api->sqstd_seterrorhandlers(vm);
    api->sqstd_register_iolib(vm);
    return vm;
}

SQRESULT call_script_function(HSQUIRRELVM vm, const char* name, FamicomThread* worker, int count,
                              const SQInteger* values) {
    const SQInteger top = api->sq_gettop(vm);
    // Remains a failure when the script defines no function of that name.
    SQRESULT result = -1;
    api->sq_pushroottable(vm);
    api->sq_pushstring(vm, name, -1);
    if (SQ_SUCCEEDED(api->sq_get(vm, -2))) {
        api->sq_pushroottable(vm);
        api->sq_pushuserpointer(vm, worker);
        for (int i = 0; i < count; ++i)
            api->sq_pushinteger(vm, values[i]);
        // The parameter count includes this: root table, worker and the integers, so two values
        // make 4.
        result = api->sq_call(vm, count + 2, SQFalse, SQTrue);
    }
    // Returning to the saved top clears whatever the lookup or the call left behind, on success
    // and failure alike.
    api->sq_settop(vm, top);
    return result;
}

bool dump_core(HSQUIRRELVM vm, FamicomThread* worker) {
    const QByteArray path = worker->scriptPath.toLocal8Bit();
    // Executes the file's top level, which has to leave cpu_dump or save_dump in the root table
    // for the later lookup.
    if (SQ_FAILED(api->sqstd_dofile(vm, path.constData(), SQFalse, SQTrue))) {
        emit worker->log(QObject::tr("dump core script error\n"));
        return false;
    }
    const bool rom = worker->operation == FamicomThread::DumpRom;
    const SQInteger size = rom ? SQInteger(worker->romSize) : SQInteger(worker->saveSize);
    const SQInteger args[2] = {size, size};
    emit worker->log(rom ? QObject::tr("Start dump rom...") : QObject::tr("Start dump save..."));
    const SQRESULT result =
        call_script_function(vm, rom ? "cpu_dump" : "save_dump", worker, 2, args);
    emit worker->log(rom ? QObject::tr("Dump rom finish.") : QObject::tr("Dump save finish."));
    // A script that catches "canceled" still ends a cancelled job.
    return SQ_SUCCEEDED(result) && worker->cancelRequested.load() == 0;
}

} // namespace

bool run_mapper_script(FamicomThread* worker) {
    if (worker->operation != FamicomThread::DumpRom &&
        worker->operation != FamicomThread::DumpSave) {
        emit worker->log(QObject::tr("Unknow operate!"));
        return false;
    }
    QString problem;
    api = squirrelApi(&problem);
    if (!api) {
        emit worker->log(QObject::tr("Can not load the Squirrel library: ") + problem);
        return false;
    }
    HSQUIRRELVM vm = create_script_vm(worker);
    register_native(vm, "cpu_read", cpu_read);
    register_native(vm, "cpu_write", cpu_write);
    const bool ok = dump_core(vm, worker);
    api->sq_pop(vm, 1);
    api->sq_close(vm);
    return ok;
}
