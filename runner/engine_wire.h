// What the job runner and its script process say to each other.
//
// The runner keeps the dumper and the report channel to the program; the
// script process (script_process.h) runs the board script confined, and
// asks the runner for every bus read and write. They speak over one
// AF_UNIX SOCK_SEQPACKET socket pair: every message arrives whole, one byte
// of kind first. The runner trusts nothing it is sent: each message is
// checked as it is decoded, and a script process that sends anything else
// is ended.
#pragma once

#include "runner/wire_fields.h"

#include <cstdint>
#include <string>
#include <vector>

namespace enginewire {

// The largest message: a Start with a 128 KB save image, with room.
constexpr size_t kMaxMessage = 256 * 1024;

enum Kind : uint8_t {
    // runner -> script process
    Start = 'S',      // StartMessage
    ReadReply = 'r',  // status, delivered, error text
    WriteReply = 'w', // status
    PeekReply = 'k',  // status, value, error text
    PartsReply = 'a', // status, error text
    // script process -> runner
    Loaded = 'L',    // 1 when the engine loaded; then why not, UTF-8
    Confined = 'C',  // what the confinement lacks, UTF-8 (empty: nothing)
    Read = 'R',      // address, length, where (a text: "board.nut:12", or empty)
    Write = 'W',     // count, then count (address, value) pairs, where
    Peek = 'K',      // address, where
    Parts = 'A',     // the image's parts (jobwire::encodeParts), before the first read
    Wiring = 'N',    // the save RAM's lanes the script states: a SaveWiring byte
    Print = 'P',     // a message of the script or of Squirrel's reports, UTF-8
    Host = 'H',      // a HostMessage (one byte)
    Functions = 'F', // the ScriptFunction bits of an inspected script
    Done = 'D',      // 1 success, 0 failure; then why it failed, UTF-8
    NoMemory = 'M',  // the engine ran out of memory (sent by the crash handler)
};

// Failed: the dumper did not do it (the runner has said so in a line of its
// own); Refused: the request was the script's mistake, and nothing was done.
enum Status : uint8_t { Ok = 0, Canceled = 1, Failed = 2, Refused = 3 };

struct StartMessage {
    int32_t operation = 0;
    uint32_t bytesExpected = 0; // 0 for a ROM job whose size is the script's
    uint64_t memoryLimit = 0;
    std::string folder;     // the script's folder: the process works there and reads only there
    std::string scriptName; // the script, in that folder
    std::vector<uint8_t> writeImage;
    std::string libraryFolder; // read too; dofile looks there after the folder
    bool trace = false;        // every Read, Peek and Write says where the script made it
};

inline std::vector<uint8_t> encodeStart(const StartMessage& m) {
    std::vector<uint8_t> out{Start};
    wire::putU32(&out, uint32_t(m.operation));
    wire::putU32(&out, m.bytesExpected);
    wire::putU32(&out, uint32_t(m.memoryLimit));
    wire::putU32(&out, uint32_t(m.memoryLimit >> 32));
    wire::putText(&out, m.folder);
    wire::putText(&out, m.scriptName);
    wire::putBytes(&out, m.writeImage);
    wire::putText(&out, m.libraryFolder);
    wire::putU32(&out, m.trace ? 1 : 0);
    return out;
}

inline bool decodeStart(const std::vector<uint8_t>& message, StartMessage* m) {
    if (message.empty() || message[0] != Start)
        return false;
    wire::Reader in(message.data() + 1, message.size() - 1);
    uint32_t operation = 0, low = 0, high = 0, trace = 0;
    if (!in.u32(&operation) || !in.u32(&m->bytesExpected) || !in.u32(&low) || !in.u32(&high) ||
        !in.text(&m->folder) || !in.text(&m->scriptName) || !in.bytes(&m->writeImage) ||
        !in.text(&m->libraryFolder) || !in.u32(&trace) || trace > 1)
        return false;
    m->trace = trace == 1;
    m->operation = int32_t(operation);
    m->memoryLimit = uint64_t(high) << 32 | low;
    return in.done();
}

// A message of one kind and a text.
inline std::vector<uint8_t> textMessage(Kind kind, const std::string& text) {
    std::vector<uint8_t> out{kind};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// Sends one message whole. False when the other side is gone.
bool send(int socket, const std::vector<uint8_t>& message);
// Waits for one message. False when the other side is gone, or sent one
// larger than kMaxMessage.
bool receive(int socket, std::vector<uint8_t>* message);

} // namespace enginewire
