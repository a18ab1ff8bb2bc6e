/*
 * Sets up numbered fake drives for tests and clears them away again. On POSIX systems the
 * constructor makes a temporary folder for each drive and publishes the list in an environment
 * variable; the destructor deletes the folders and puts the variable back. On Windows the folders
 * exist beforehand, so both ends only empty them. The file helpers build their paths through
 * file(), which joins the drive's folder and the name with the platform's separator.
 */
#include "drive_fixture.h"

#include "platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <ftw.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
// Callback for nftw. remove() takes both files and empty directories, and a nonzero result ends
// the walk early.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}
#endif

#ifdef _WIN32
// Deletes only the plain files directly in the folder. Subdirectories stay, and the attribute test
// also skips the "." and ".." entries. The label file must survive, since the drive's label comes
// from it.
void clearFolder(const std::string& folder) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            strcmp(fd.cFileName, ".windows-label") != 0)
            DeleteFileA((folder + "\\" + fd.cFileName).c_str());
    } while (FindNextFileA(h, &fd));
    FindClose(h);
}
#endif

} // namespace

DriveFixture::DriveFixture(int count) {
#ifdef _WIN32
    // The Wine test script maps D:, E:, ... to folders of its own and names
    // the letters in RODUVO_TEST_DRIVES ("DEFG"); the folders are emptied.
    const char* letters = getenv("RODUVO_TEST_DRIVES");
    // Checked before the loop, so too short a list throws before any folder has been emptied.
    if (!letters || int(strlen(letters)) < count)
        throw std::runtime_error("RODUVO_TEST_DRIVES names too few drives");
    for (int i = 0; i < count; ++i) {
        std::string root = std::string(1, letters[i]) + ":";
        clearFolder(root);
        folders_.push_back(root);
        letters_ += letters[i];
    }
#else
    // The value is copied because setenv below may invalidate the pointer. hadEnv_ keeps an unset
    // variable apart from one set to an empty string.
    if (const char* old = getenv("RODUVO_DRIVES")) {
        hadEnv_ = true;
        savedEnv_ = old;
    }
    std::string list;
    for (int i = 0; i < count; ++i) {
        // mkdtemp writes the final name over the X's, so it needs a writable array, made afresh on
        // each round.
        char tmpl[] = "/tmp/roduvo-drive-XXXXXX";
        if (!mkdtemp(tmpl))
            throw std::runtime_error("mkdtemp failed");
        folders_.push_back(tmpl);
        letters_ += char('D' + i);
        // Position in the list decides the letter: two folders give "first:second", for D: and E:.
        list += (i ? ":" : "") + folders_.back();
    }
    setenv("RODUVO_DRIVES", list.c_str(), 1);
#endif
}

DriveFixture::~DriveFixture() {
#ifdef _WIN32
    for (const std::string& f : folders_)
        clearFolder(f);
#else
    // FTW_DEPTH visits a folder after its contents, so it is empty when removed. FTW_PHYS keeps
    // the walk from following symbolic links out of the folder.
    for (const std::string& f : folders_)
        nftw(f.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS);
    if (hadEnv_)
        setenv("RODUVO_DRIVES", savedEnv_.c_str(), 1);
    else
        unsetenv("RODUVO_DRIVES");
#endif
}

std::string DriveFixture::file(int i, const std::string& name) const {
#ifdef _WIN32
    return folder(i) + "\\" + name;
#else
    return folder(i) + "/" + name;
#endif
}

void DriveFixture::writeFile(int i, const std::string& name,
                             const std::vector<uint8_t>& bytes) const {
    // A failed open leaves the stream in a failed state, so the single check after the write
    // covers both.
    std::ofstream out(file(i, name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file(i, name));
}

// A missing file gives an empty vector, just as an empty file does; exists() tells them apart.
std::vector<uint8_t> DriveFixture::readFile(int i, const std::string& name) const {
    std::ifstream in(file(i, name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool DriveFixture::exists(int i, const std::string& name) const {
    struct stat st;
    return stat(file(i, name).c_str(), &st) == 0;
}

void DriveFixture::writeIdentity(int i, const std::string& identity) const {
    // The buffer starts as zeros, so a short identity is zero-padded to 16 bytes; a longer one is
    // cut there.
    std::vector<uint8_t> dmp(0x8000 + 2048, 0);
    memcpy(dmp.data() + 0x8000, identity.data(), std::min<size_t>(identity.size(), 16));
    writeFile(i, "Y-DRIVER.DMP", dmp);
}

std::string DriveFixture::label(int i) const {
#ifdef _WIN32
    // "D=LABEL,E=LABEL,..." (up to 18 characters: the query is given room
    // for no more). Wine reads a mapped folder's label from its
    // .windows-label file once, so the script writes them beforehand.
    const char* labels = getenv("RODUVO_TEST_LABELS");
    const std::string all = labels ? labels : "";
    const std::string key = std::string(1, letter(i)) + "=";
    // With "D=ONE,E=TWO", key "E=" is found at 6 and the label starts at 8. No comma follows, so
    // the end is the string's size, 11, giving "TWO".
    size_t at = all.find(key);
    if (at == std::string::npos)
        return {};
    at += key.size();
    return all.substr(at, std::min(all.find(',', at), all.size()) - at);
#else
    (void)i;
    return {};
#endif
}

// Each call empties the drive again. The root isn't entered in folders_, so the destructor leaves
// its files alone.
std::string DriveFixture::fixedDrive() {
#ifdef _WIN32
    const char* letter = getenv("RODUVO_TEST_FIXED");
    if (letter && *letter) {
        const std::string root = std::string(1, letter[0]) + ":";
        clearFolder(root);
        return root;
    }
#endif
    return {};
}

// Bit 0 stands for A:, so the scan runs down from bit 25. A mask of 0x1C (C:, D:, E:) gives 'E',
// and an empty mask gives 0.
char DriveFixture::highestLetter() {
    const uint32_t mask = platform::logicalDrives();
    for (int i = 25; i >= 0; --i)
        if (mask & (1u << i))
            return char('A' + i);
    return 0;
}
