// File names proposed for a dump, and the extension a typed name gets.
#include "core/destination_check.h"
#include "core/file_names.h"
#include "qt_test_text.h"

#include <gtest/gtest.h>

#include <QDir>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

TEST(FileNames, ProposedBaseName) {
    struct Case {
        QStringList candidates;
        QString name;
    };
    const Case cases[] = {
        {{"Sonic The Hedgehog (USA, Europe)", "SONIC THE HEDGEHOG"},
         "Sonic The Hedgehog (USA, Europe)"},
        // Empty and blank candidates are passed over; header padding goes.
        {{"", "   ", "SONIC THE               HEDGEHOG                ", "DOMESTIC"},
         "SONIC THE HEDGEHOG"},
        {{"A\tB\r\nC"}, "A B C"},
        {{"Who? What: <This> / \"That\" \\ a|b *"}, "Who_ What_ _This_ _ _That_ _ a_b _"},
        {{QString("Bell") + QChar(7) + "Del" + QChar(0x7F) + "C1" + QChar(0x85) + "x"},
         "Bell_Del_C1 x"},
        {{"Title. . .", "other"}, "Title"},
        // Nothing left after the clean-up: the next candidate.
        {{"...", " . ", "Next"}, "Next"},
        // Header bytes that are no text, or no letter or digit at all, name
        // nothing.
        {{QString::fromUtf8("\xff\xfe_4\xff_z\xff HD\xff"), "*** ---", "Next"}, "Next"},
        {{QString(48, QChar::ReplacementCharacter)}, ""},
        {{"Kisuke \u00e9t\u00e9 \u30bd\u30cb\u30c3\u30af"},
         "Kisuke \u00e9t\u00e9 \u30bd\u30cb\u30c3\u30af"},
        {{"con"}, "con_"},
        {{"COM1.Backup"}, "COM1_.Backup"},
        {{"CONTRA"}, "CONTRA"},
        {{}, ""},
        {{"", " \t "}, ""},
        // A leading dot would hide the file.
        {{".hack", "other"}, "hack"},
        {{" ..Dots. "}, "Dots"},
        // Cut to fit a file name with its extension and temporary name, on
        // a character (3 bytes each here), never leaving a trailing space.
        {{QString(300, 'a')}, QString(kMaxBaseNameBytes, 'a')},
        {{QString(100, QChar(0x30bd))}, QString(kMaxBaseNameBytes / 3, QChar(0x30bd))},
        {{QString(kMaxBaseNameBytes - 1, 'a') + " b"}, QString(kMaxBaseNameBytes - 1, 'a')},
        {{QString(kMaxBaseNameBytes - 1, 'a') + QString::fromUtf8("\xf0\x9f\x8e\xae")},
         QString(kMaxBaseNameBytes - 1, 'a')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(proposedBaseName(c.candidates), c.name) << c.candidates.join("|").toStdString();
}

TEST(FileNames, WithExtension) {
    struct Case {
        QString name;
        QString ext;
        QString result;
    };
    const Case cases[] = {
        {"sonic", ".md", "sonic.md"},
        {"sonic", "md", "sonic.md"},
        {"sonic.bin", ".md", "sonic.bin"},
        {"sonic.md", ".md", "sonic.md"},
        {"sonic.SRM", ".srm", "sonic.SRM"},
        {"sonic.backup", ".md", "sonic.backup"},
        {"sonic.32x", ".md", "sonic.32x"},
        // Dots inside titles start no extension.
        {"Sonic (Rev 1.1)", ".md", "Sonic (Rev 1.1).md"},
        {"Dr. Robotnik", ".md", "Dr. Robotnik.md"},
        {"Game v1.1", ".srm", "Game v1.1.srm"},
        {"sonic.", ".md", "sonic.md"},
        // A leading dot names a hidden file; it starts no extension.
        {".backup", ".srm", ".backup.srm"},
        {"/home/user/.hidden", ".md", "/home/user/.hidden.md"},
        // Only the file part counts, whatever the folders are called.
        {"/home/user/games.v2/sonic", ".md", "/home/user/games.v2/sonic.md"},
        {"C:\\Games.old\\sonic", ".md", "C:\\Games.old\\sonic.md"},
        {"/home/user/sonic.md", ".md", "/home/user/sonic.md"},
        {"", ".md", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(withExtension(c.name, c.ext), c.result) << c.ext.toStdString();
}

// What is wrong with a destination, told before anything is read.
TEST(FileNames, DestinationProblems) {
    testsupport::TempDir dir;
    const QString base = QString::fromStdString(dir.path());
    QDir(base).mkdir("folder.md");
    ASSERT_EQ(mkfifo((base + "/pipe.md").toLocal8Bit().constData(), 0600), 0);
    ASSERT_EQ(symlink("missing/x.md", (base + "/broken.md").toLocal8Bit().constData()), 0);
    struct Case {
        QString file;
        QString problem; // empty: fine
    };
    const Case cases[] = {
        {base + "/new.md", ""},
        {base + "/folder.md", base + "/folder.md is a folder: give a file for the image."},
        {base + "/pipe.md", base + "/pipe.md is a FIFO: give a file for the image."},
        {base + "/no/such.md", "The folder " + base + "/no does not exist."},
        // A link into a folder that is not there.
        {base + "/broken.md", "The folder " + base + "/missing does not exist."},
        {base + "/" + QString(247, 'n'), ""},
        {base + "/" + QString(248, 'n'),
         "The file name " + QString(248, 'n') +
             " is too long: its folder takes names of 255 bytes, and the temporary file written "
             "first adds 8."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(destinationProblem(c.file), c.problem) << c.file.toStdString();
}
