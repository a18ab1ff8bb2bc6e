// File names proposed for a dump, and the extension a typed name gets.
#include "core/file_names.h"
#include "qt_test_text.h"

#include <gtest/gtest.h>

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
        {{"Kisuke \u00e9t\u00e9 \u30bd\u30cb\u30c3\u30af"},
         "Kisuke \u00e9t\u00e9 \u30bd\u30cb\u30c3\u30af"},
        {{"con"}, "con_"},
        {{"COM1.Backup"}, "COM1_.Backup"},
        {{"CONTRA"}, "CONTRA"},
        {{}, ""},
        {{"", " \t "}, ""},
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
