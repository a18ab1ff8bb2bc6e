// What the job runner and the program say to each other, as a decoder
// meets it from a runner or program it must not trust: a job, the parts of
// an image, a host message, the ranges to read again. The first byte picks the decoder; the rest is
// the payload. Whatever decodes encodes back to the same bytes.
#include "fuzz_input.h"
#include "runner/job_wire.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const uint8_t* payload = data + 1;
    const size_t length = size - 1;
    switch (data[0] % 4) {
    case 0: {
        jobwire::Job job;
        if (jobwire::decodeJob(payload, length, &job))
            FUZZ_CHECK(jobwire::encodeJob(job) == std::vector<uint8_t>(payload, payload + length));
        break;
    }
    case 1: {
        std::vector<ImagePart> parts;
        if (jobwire::decodeParts(payload, length, &parts)) {
            FUZZ_CHECK(imagePartsProblem(parts).empty());
            FUZZ_CHECK(parts.size() <= kMaxImageParts);
            FUZZ_CHECK(jobwire::encodeParts(parts) ==
                       std::vector<uint8_t>(payload, payload + length));
        }
        break;
    }
    case 2: {
        jobwire::HostMessage message;
        jobwire::DeviceStoppedArgs args;
        if (jobwire::decodeHostMessage(payload, length, &message, &args))
            FUZZ_CHECK(jobwire::encodeHostMessage(message, args) ==
                       std::vector<uint8_t>(payload, payload + length));
        break;
    }
    case 3: {
        constexpr uint32_t kImage = 0x400000;
        std::vector<jobwire::ImageRange> ranges;
        if (jobwire::decodeRanges(payload, length, kImage, &ranges)) {
            FUZZ_CHECK(ranges.size() <= jobwire::kMaxRereadRanges);
            for (const jobwire::ImageRange& r : ranges)
                FUZZ_CHECK(r.length > 0 && r.length <= jobwire::kMaxRereadRange &&
                           uint64_t(r.offset) + r.length <= kImage);
            FUZZ_CHECK(jobwire::encodeRanges(ranges) ==
                       std::vector<uint8_t>(payload, payload + length));
        }
        break;
    }
    }
    return 0;
}
