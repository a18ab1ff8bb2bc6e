// The mapper script host: runs a board's Squirrel script for one job.
//
// Every job gets a fresh VM with the base and io libraries, the standard
// error handlers and two natives:
//
//   cpu_read(d, address, length)   appends length bytes read from the bus
//                                  at address to the job's image
//   cpu_write(d, a1, v1, ... a10, v10)   writes up to 10 bus registers in
//                                  one command file
//
// and calls cpu_dump(d, size, size) for a ROM or save_dump(d, size, size)
// for save RAM. The VM lives and dies on the worker thread.
#pragma once

class FamicomThread;

// True when the script was loaded and its dump function was found and
// returned without error (and the job was not cancelled). The reason of a
// failure has been logged through the worker.
bool run_mapper_script(FamicomThread* worker);
