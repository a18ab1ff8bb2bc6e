// The script process: where a board script runs, apart from the dumper.
//
// A board script is a program its user downloaded. The job runner forks
// this process before it does anything else; the process loads the script
// engine, moves into the script's folder and confines itself
// (platform/confinement.h): it may read files beneath that folder and
// nothing else, write none, open no connection, start no process. It holds
// neither the dumper's files nor the report channel to the program: its
// only way out is its socket to the runner (engine_wire.h), which does the
// bus reads and writes the natives ask for and checks every message.
#pragma once

#include <string>
#include <sys/types.h>

struct ScriptProcess {
    pid_t pid = -1;
    int socket = -1;    // the runner's end
    std::string folder; // the folder it is confined to, once it has started a job
};

// Forks the script process. In the child this never returns. False, with
// the reason in *error, when it cannot be made.
bool startScriptProcess(ScriptProcess* process, std::string* error);

// Ends it (SIGKILL) and reaps it; nothing when there is none.
void endScriptProcess(ScriptProcess* process);
