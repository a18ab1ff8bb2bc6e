#include "runner/job_wire.h"

#include "runner/wire_fields.h"

namespace jobwire {

using wire::putBytes;
using wire::putText;
using wire::putU32;
using wire::Reader;

std::vector<uint8_t> encodeJob(const Job& job) {
    std::vector<uint8_t> out;
    putU32(&out, uint32_t(job.operation));
    putU32(&out, job.romSize);
    putU32(&out, job.saveSize);
    putU32(&out, uint32_t(job.memoryLimit));
    putU32(&out, uint32_t(job.memoryLimit >> 32));
    putText(&out, job.scriptPath);
    putU32(&out, uint32_t(job.driveFolders.size()));
    for (const std::string& folder : job.driveFolders)
        putText(&out, folder);
    putU32(&out, job.deviceInitialised ? 1 : 0);
    putBytes(&out, job.writeImage);
    putU32(&out, uint32_t(job.boardRegisters.size()));
    for (const BusRange& range : job.boardRegisters) {
        putU32(&out, range.begin);
        putU32(&out, range.end);
    }
    putText(&out, job.libraryFolder);
    putText(&out, job.tracePath);
    putU32(&out, job.traceFresh ? 1 : 0);
    putU32(&out, job.rereads ? 1 : 0);
    return out;
}

bool decodeJob(const uint8_t* payload, size_t length, Job* job) {
    Reader in(payload, length);
    uint32_t operation = 0, limitLow = 0, limitHigh = 0, folders = 0;
    Job j;
    if (!in.u32(&operation) || !in.u32(&j.romSize) || !in.u32(&j.saveSize) || !in.u32(&limitLow) ||
        !in.u32(&limitHigh) || !in.text(&j.scriptPath) || !in.u32(&folders))
        return false;
    // Each folder costs at least its 4-byte length: a count beyond what the
    // payload can hold is a broken frame, not a reason to reserve memory.
    if (folders > length / 4)
        return false;
    for (uint32_t i = 0; i < folders; ++i) {
        std::string folder;
        if (!in.text(&folder))
            return false;
        j.driveFolders.push_back(folder);
    }
    uint32_t initialised = 0, registers = 0;
    if (!in.u32(&initialised) || initialised > 1 || !in.bytes(&j.writeImage) ||
        j.writeImage.size() > kMaxWriteImage || !in.u32(&registers) ||
        registers > kMaxBoardRegisters)
        return false;
    for (uint32_t i = 0; i < registers; ++i) {
        BusRange range;
        if (!in.u32(&range.begin) || !in.u32(&range.end) || range.end <= range.begin)
            return false;
        j.boardRegisters.push_back(range);
    }
    uint32_t fresh = 0, rereads = 0;
    if (!in.text(&j.libraryFolder) || !in.text(&j.tracePath) || !in.u32(&fresh) || fresh > 1 ||
        !in.u32(&rereads) || rereads > 1 || !in.done())
        return false;
    j.traceFresh = fresh == 1;
    j.rereads = rereads == 1;
    // Sizes beyond the program's limits come from no job of the program.
    if (j.romSize > kLargestRomImage || j.saveSize > kLargestSave)
        return false;
    j.deviceInitialised = initialised == 1;
    j.operation = int32_t(operation);
    j.memoryLimit = uint64_t(limitHigh) << 32 | limitLow;
    *job = j;
    return true;
}

std::vector<uint8_t> encodeParts(const std::vector<ImagePart>& parts) {
    std::vector<uint8_t> out;
    putU32(&out, uint32_t(parts.size()));
    for (const ImagePart& part : parts) {
        putText(&out, part.name);
        putU32(&out, part.address);
        putU32(&out, part.size);
    }
    return out;
}

bool decodeParts(const uint8_t* payload, size_t length, std::vector<ImagePart>* parts) {
    Reader in(payload, length);
    uint32_t count = 0;
    if (!in.u32(&count) || count > kMaxImageParts)
        return false;
    std::vector<ImagePart> decoded(count);
    for (ImagePart& part : decoded)
        if (!in.text(&part.name) || !in.u32(&part.address) || !in.u32(&part.size))
            return false;
    if (!in.done() || !imagePartsProblem(decoded).empty())
        return false;
    *parts = std::move(decoded);
    return true;
}

std::vector<uint8_t> encodeRanges(const std::vector<ImageRange>& ranges) {
    std::vector<uint8_t> out;
    putU32(&out, uint32_t(ranges.size()));
    for (const ImageRange& range : ranges) {
        putU32(&out, range.offset);
        putU32(&out, range.length);
    }
    return out;
}

bool decodeRanges(const uint8_t* payload, size_t length, uint32_t imageSize,
                  std::vector<ImageRange>* ranges) {
    Reader in(payload, length);
    uint32_t count = 0;
    // Each range is 8 bytes: a count beyond the payload is a broken frame.
    if (!in.u32(&count) || count > kMaxRereadRanges || count > in.left() / 8)
        return false;
    std::vector<ImageRange> decoded(count);
    for (ImageRange& range : decoded)
        if (!in.u32(&range.offset) || !in.u32(&range.length) || range.length == 0 ||
            range.length > kMaxRereadRange || range.offset > imageSize ||
            range.length > imageSize - range.offset)
            return false;
    if (!in.done())
        return false;
    *ranges = std::move(decoded);
    return true;
}

void putHeader(uint8_t* header, Frame kind, uint32_t length) {
    header[0] = kind;
    putLe32(header + 1, length);
}

Frame headerKind(const uint8_t* header) {
    return Frame(header[0]);
}

uint32_t headerLength(const uint8_t* header) {
    return getLe32(header + 1);
}

std::vector<uint8_t> encodeHostMessage(HostMessage message, const DeviceStoppedArgs& args) {
    std::vector<uint8_t> out{message};
    if (message == DeviceStopped) {
        putU32(&out, args.address);
        putU32(&out, args.delivered);
        putU32(&out, args.asked);
    }
    if (message == NotConfined || message == DumperGone)
        putText(&out, args.text);
    return out;
}

bool decodeHostMessage(const uint8_t* payload, size_t length, HostMessage* message,
                       DeviceStoppedArgs* args) {
    if (length < 1 || payload[0] < NoDevice || payload[0] > LastHostMessage)
        return false;
    *message = HostMessage(payload[0]);
    Reader in(payload + 1, length - 1);
    if (*message == DeviceStopped)
        return in.u32(&args->address) && in.u32(&args->delivered) && in.u32(&args->asked) &&
               in.done();
    if (*message == NotConfined || *message == DumperGone)
        return in.text(&args->text) && in.done();
    return in.done();
}

} // namespace jobwire
