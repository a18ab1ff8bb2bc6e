// Fake drives for the device layer's tests.
//
// On Linux every drive is a temporary folder, named in RODUVO_DRIVES, so the
// first folder is D:, the second E: and so on, all removable. Under Wine the
// folders are the ones that the test script mapped to drive letters (see
// RODUVO_TEST_DRIVES), so the same cases run against the real Win32 calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DriveFixture {
  public:
    // count removable drives, D: upwards, each an empty folder.
    explicit DriveFixture(int count);
    ~DriveFixture();
    DriveFixture(const DriveFixture&) = delete;
    DriveFixture& operator=(const DriveFixture&) = delete;

    char letter(int i) const { return letters_[size_t(i)]; }
    std::string folder(int i) const { return folders_[size_t(i)]; }
    std::string file(int i, const std::string& name) const;

    void writeFile(int i, const std::string& name, const std::vector<uint8_t>& bytes) const;
    std::vector<uint8_t> readFile(int i, const std::string& name) const;
    bool exists(int i, const std::string& name) const;
    // A Y-DRIVER.DMP of 0x8000 + 2048 bytes with identity at 0x8000.
    void writeIdentity(int i, const std::string& identity) const;

    // The volume label drive i reports: under Wine the one the test script
    // gave it (RODUVO_TEST_LABELS); on Linux none, since plain folders have
    // no label (the emulator tests cover labels there).
    std::string label(int i) const;

    // A fixed drive that tests may put files on, as its root ("J:"); empty
    // where none can be made (on Linux every named folder is removable).
    static std::string fixedDrive();

    // The highest drive letter present now.
    static char highestLetter();

  private:
    std::vector<std::string> folders_;
    std::string letters_;
    std::string savedEnv_;
    bool hadEnv_ = false;
};
