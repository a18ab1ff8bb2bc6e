// The write policy of each job kind: which bus writes a board script may
// make, as a table of jobs and addresses, and the line a refusal ends with.
#include "runner/write_policy.h"

#include <gtest/gtest.h>

namespace {

using jobwire::JobOperation;

jobwire::Job jobOf(JobOperation operation, uint32_t image = 0,
                   std::vector<jobwire::BusRange> registers = {}) {
    jobwire::Job job;
    job.operation = int32_t(operation);
    job.writeImage.assign(image, 0x5A);
    job.boardRegisters = std::move(registers);
    return job;
}

struct PolicyCase {
    const char* name;
    jobwire::Job job;
    uint32_t address;
    bool allowed;
};

class Policy : public ::testing::TestWithParam<PolicyCase> {};

} // namespace

TEST_P(Policy, AllowsOnlyWhatTheJobWrites) {
    const PolicyCase& c = GetParam();
    EXPECT_EQ(WritePolicy::forJob(c.job).allows(c.address), c.allowed);
}

const jobwire::Job kRom = jobOf(JobOperation::DumpRom);
const jobwire::Job kSave = jobOf(JobOperation::DumpSave);
const jobwire::Job kWrite = jobOf(JobOperation::WriteSave, 0x10000); // 0x200000-0x20FFFF
const jobwire::Job kWriteOdd = jobOf(JobOperation::WriteSave, 0x4001);
const jobwire::Job kInspect = jobOf(JobOperation::Inspect);
const jobwire::Job kUnknown = jobOf(JobOperation(3));
const jobwire::Job kDeclared = jobOf(JobOperation::DumpRom, 0, {{0x400000, 0x400010}});

INSTANTIATE_TEST_SUITE_P(Table, Policy,
                         ::testing::Values(
                             // A read job: the /TIME registers, nothing of the cartridge's memory.
                             PolicyCase{"RomSaveRamSwitch", kRom, 0xA130F1, true},
                             PolicyCase{"RomBankRegister", kRom, 0xA130FF, true},
                             PolicyCase{"RomFirstRegister", kRom, 0xA13000, true},
                             PolicyCase{"RomWordAtTheLastRegister", kRom, 0xA130FE, true},
                             PolicyCase{"RomBelowTheRegisters", kRom, 0xA12FFF, false},
                             PolicyCase{"RomAboveTheRegisters", kRom, 0xA13100, false},
                             PolicyCase{"RomSaveRam", kRom, 0x200000, false},
                             PolicyCase{"RomSaveRamOddByte", kRom, 0x200001, false},
                             PolicyCase{"RomRomArea", kRom, 0x000000, false},
                             PolicyCase{"RomAliasOfTheSaveRam", kRom, 0x01200000, false},
                             PolicyCase{"RomAliasOfARegister", kRom, 0x01A130F1, false},
                             PolicyCase{"RomTopOfTheAddressSpace", kRom, 0xFFFFFFFF, false},
                             PolicyCase{"SaveDumpSwitch", kSave, 0xA130F1, true},
                             PolicyCase{"SaveDumpSaveRam", kSave, 0x200000, false},
                             PolicyCase{"SaveDumpLastSaveByte", kSave, 0x20FFFF, false},
                             // A save write: the registers and the window it writes.
                             PolicyCase{"WriteSwitch", kWrite, 0xA130F1, true},
                             PolicyCase{"WriteFirstWord", kWrite, 0x200000, true},
                             PolicyCase{"WriteLastWord", kWrite, 0x20FFFE, true},
                             PolicyCase{"WriteLastByte", kWrite, 0x20FFFF, true},
                             PolicyCase{"WritePastTheWindow", kWrite, 0x210000, false},
                             PolicyCase{"WriteBelowTheWindow", kWrite, 0x1FFFFF, false},
                             PolicyCase{"WriteRom", kWrite, 0x000100, false},
                             // A word at the last even address of an odd-sized window drives a
                             // byte past it.
                             PolicyCase{"WriteWordAcrossTheEnd", kWriteOdd, 0x204000, false},
                             PolicyCase{"WriteByteAtTheEnd", kWriteOdd, 0x203FFF, true},
                             // No dumper when a script is only looked at; nothing for an
                             // operation the runner does not know.
                             PolicyCase{"InspectSwitch", kInspect, 0xA130F1, false},
                             PolicyCase{"UnknownSwitch", kUnknown, 0xA130F1, false},
                             PolicyCase{"UnknownSaveRam", kUnknown, 0x200000, false},
                             // What the board's row declares, beside the /TIME range.
                             PolicyCase{"DeclaredRegister", kDeclared, 0x40000E, true},
                             PolicyCase{"PastTheDeclared", kDeclared, 0x400010, false},
                             PolicyCase{"DeclaredStillNoSaveRam", kDeclared, 0x200000, false}),
                         [](const ::testing::TestParamInfo<PolicyCase>& i) {
                             return std::string(i.param.name);
                         });

// The line says what was refused (value and address) and what the job may
// write.
TEST(PolicyRefusal, SaysTheWriteAndWhatTheJobWrites) {
    EXPECT_EQ(WritePolicy::forJob(kRom).refusal(0x200000, 0x10000),
              "the runner refused the write of 0x0000 at 0x200000: a ROM dump writes only the "
              "board's registers (0xA13000-0xA130FF)");
    EXPECT_EQ(WritePolicy::forJob(kSave).refusal(0x20FFFF, 0x12),
              "the runner refused the write of 0x0012 at 0x20FFFF: a save dump writes only the "
              "board's registers (0xA13000-0xA130FF)");
    EXPECT_EQ(WritePolicy::forJob(kWrite).refusal(0x210000, 0xBEEF),
              "the runner refused the write of 0xBEEF at 0x210000: a save write writes only the "
              "board's registers and the save RAM it writes (0x200000-0x20FFFF, "
              "0xA13000-0xA130FF)");
    EXPECT_EQ(WritePolicy::forJob(kInspect).refusal(0xA130F1, 1),
              "the runner refused the write of 0x0001 at 0xA130F1: a look at the script writes "
              "nothing");
}

// The declared registers travel in the job; a job that declares more than
// the wire takes, or an empty range, is no job.
TEST(PolicyWire, DeclaredRegistersTravelInTheJob) {
    const std::vector<uint8_t> payload = jobwire::encodeJob(kDeclared);
    jobwire::Job back;
    ASSERT_TRUE(jobwire::decodeJob(payload.data(), payload.size(), &back));
    EXPECT_EQ(back.boardRegisters, kDeclared.boardRegisters);

    jobwire::Job many = kRom;
    many.boardRegisters.assign(jobwire::kMaxBoardRegisters + 1, {0x400000, 0x400002});
    const std::vector<uint8_t> tooMany = jobwire::encodeJob(many);
    EXPECT_FALSE(jobwire::decodeJob(tooMany.data(), tooMany.size(), &back));

    jobwire::Job empty = kRom;
    empty.boardRegisters = {{0x400000, 0x400000}};
    const std::vector<uint8_t> none = jobwire::encodeJob(empty);
    EXPECT_FALSE(jobwire::decodeJob(none.data(), none.size(), &back));
}
