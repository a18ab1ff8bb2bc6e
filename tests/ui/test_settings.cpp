#include "cartridge/boards.h"
#include "ui/settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

class TestSettings : public QObject {
    Q_OBJECT

    QList<QComboBox*> boxes(Settings& s) { return s.findChildren<QComboBox*>(); }

  private slots:
    void initialState() {
        Settings s;
        const QList<QComboBox*> b = boxes(s);
        // The panel's four, then the serial EEPROM's two, hidden while RAM
        // TYPE is "SRAM".
        QCOMPARE(b.size(), 6);
        QVERIFY(b[4]->isHidden() && b[5]->isHidden());
        QCOMPARE(b[0]->currentText(), QString("NORMAL"));
        QCOMPARE(b[1]->currentText(), QString("1 Mbit"));
        QCOMPARE(b[2]->currentText(), QString("SRAM"));
        QCOMPARE(b[3]->currentText(), QString("16 K"));
        QCOMPARE(s.getMMCType(), 0);
        QCOMPARE(s.getRomSize(), 0x20000);
        QCOMPARE(s.getSAVType(), 0);
        QCOMPARE(s.getSAVSize(), 0x4000);
        // Writing save RAM reads it back unless the user says not to.
        QCOMPARE(s.getCheckType(), true);
        QVERIFY(s.findChild<QCheckBox*>()->isChecked());
        QCOMPARE(s.title(), QString("Settings"));
    }

    void listsHaveTheirTextsAndOrder() {
        Settings s;
        const QList<QComboBox*> b = boxes(s);
        QStringList rom;
        for (int i = 0; i < b[1]->count(); ++i)
            rom << b[1]->itemText(i);
        QCOMPARE(rom, QStringList({"1 Mbit", "2 Mbit", "3 Mbit", "4 Mbit", "5 Mbit", "6 Mbit",
                                   "8 Mbit", "10 Mbit", "12 Mbit", "16 Mbit", "20 Mbit", "24 Mbit",
                                   "32 Mbit", "40 Mbit"}));
        // The board table's rows, in its order.
        QCOMPARE(b[0]->count(), int(kBoardCount));
        QCOMPARE(b[0]->itemText(2), QString("HOMEBREW"));
        QCOMPARE(b[0]->itemText(3), QString("LOCK-ON"));
        QCOMPARE(b[2]->itemText(1), QString("EEP"));
        QCOMPARE(b[3]->itemText(3), QString("128 K"));
    }

    // The user's choices arrive through the boxes' activated signal.
    void userChoicesAreStored_data() {
        QTest::addColumn<int>("box");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("value");
        // Index 13 is the last of the fourteen ROM entries, and 40 * 0x20000 = 0x500000. For the
        // two type boxes the stored value equals the index.
        QTest::newRow("40 Mbit") << 1 << 13 << 0x500000;
        QTest::newRow("3 Mbit") << 1 << 2 << 0x60000;
        QTest::newRow("128 K") << 3 << 3 << 0x20000;
        QTest::newRow("HOMEBREW") << 0 << 2 << 2;
        QTest::newRow("EEP") << 2 << 1 << 1;
    }
    void userChoicesAreStored() {
        QFETCH(int, box);
        QFETCH(int, index);
        QFETCH(int, value);
        Settings s;
        QComboBox* b = boxes(s)[box];
        b->setCurrentIndex(index);
        // Qt emits activated only for a user's choice, not for setCurrentIndex, so the test has to
        // emit it by hand.
        emit b->activated(index);
        const int got = box == 0   ? s.getMMCType()
                        : box == 1 ? s.getRomSize()
                        : box == 2 ? s.getSAVType()
                                   : s.getSAVSize();
        QCOMPARE(got, value);
    }

    void verifyBox() {
        Settings s;
        QCheckBox* check = s.findChild<QCheckBox*>();
        QCOMPARE(check->text(), QString("Verify the data after writing"));
        check->setChecked(true);
        QCOMPARE(s.getCheckType(), true);
        check->setChecked(false);
        QCOMPARE(s.getCheckType(), false);
    }

    // A board made of parts (LOCK-ON: 2 MB and 256 KB) offers the sum after
    // the list's sizes, and takes it; another board takes it away, leaving
    // the largest size it covers.
    void aBoardOfPartsOffersItsWholeImage() {
        Settings s;
        QComboBox* mmc = boxes(s)[0];
        QComboBox* rom = boxes(s)[1];
        const int sizes = rom->count();
        mmc->setCurrentIndex(3);
        emit mmc->activated(3);
        QCOMPARE(rom->count(), sizes + 1);
        QCOMPARE(rom->currentText(), QString("2304 KB"));
        QCOMPARE(s.getRomSize(), 0x240000);
        // Picked again after another size, and set as Info sets sizes.
        rom->setCurrentIndex(0);
        emit rom->activated(0);
        QCOMPARE(s.getRomSize(), 0x20000);
        emit rom->activated(sizes);
        QCOMPARE(s.getRomSize(), 0x240000);
        s.setRomSize(0x20000);
        s.setRomSize(0x240000);
        QCOMPARE(rom->currentText(), QString("2304 KB"));
        QCOMPARE(s.getRomSize(), 0x240000);
        s.setMMCType(0);
        QCOMPARE(rom->count(), sizes);
        QCOMPARE(rom->currentText(), QString("16 Mbit"));
        QCOMPARE(s.getRomSize(), 0x200000);
        // Not offered, the sum is no size of the list.
        s.setRomSize(0x240000);
        QCOMPARE(s.getRomSize(), 0x200000);
        s.setMMCType(3);
        QCOMPARE(s.getRomSize(), 0x240000);
    }

    void presetsFromTheInfoCommand() {
        Settings s;
        QComboBox* mmc = boxes(s)[0];
        QComboBox* rom = boxes(s)[1];
        QSignalSpy activated(rom, QOverload<int>::of(&QComboBox::activated));
        s.setRomSize(0x300000);
        QCOMPARE(rom->currentText(), QString("24 Mbit"));
        QCOMPARE(s.getRomSize(), 0x300000);
        // This is 1.5 Mbit, between the first two entries, so neither the box nor the stored size
        // may move.
        s.setRomSize(0x30000); // no such option
        QCOMPARE(rom->currentText(), QString("24 Mbit"));
        QCOMPARE(s.getRomSize(), 0x300000);
        QCOMPARE(activated.count(), 0);
        s.setMMCType(1);
        QCOMPARE(mmc->currentText(), QString("SSF2"));
        QCOMPARE(s.getMMCType(), 1);
        // The box has entries 0 to 2, so 5 must leave both as they were.
        s.setMMCType(5);
        QCOMPARE(mmc->currentText(), QString("SSF2"));
        QCOMPARE(s.getMMCType(), 1);
        // The user then picks the item the box already shows.
        emit rom->activated(rom->currentIndex());
        QCOMPARE(s.getRomSize(), 0x300000);
    }

    // RAM TYPE "EEP" shows the EEPROM's wiring and chip, after the four, with
    // the engine's rows; Info presets them.
    void theEepromsChoices() {
        Settings s;
        const QList<QComboBox*> b = boxes(s);
        QStringList labels;
        for (QLabel* label : s.findChildren<QLabel*>())
            labels << label->text();
        QCOMPARE(labels, QStringList({"MMC TYPE:", "ROM SIZE:", "RAM TYPE:", "RAM SIZE:",
                                      "EEPROM WIRING:", "EEPROM CHIP:"}));
        QStringList families, chips;
        for (int i = 0; i < b[4]->count(); ++i)
            families << b[4]->itemText(i);
        for (int i = 0; i < b[5]->count(); ++i)
            chips << b[5]->itemText(i);
        QCOMPARE(families, QStringList({"SEGA", "EA", "ACCLAIM1", "ACCLAIM2", "CODEMASTERS"}));
        QCOMPARE(chips, QStringList({"X24C01", "24C01", "24C02", "24C04", "24C08", "24C16", "24C64",
                                     "24C65"}));
        QCOMPARE(s.getEepromFamily(), QString("sega"));
        QCOMPARE(s.getEepromChip(), QString("x24c01"));

        // The user picks "EEP": they show; "SRAM" again: they hide.
        b[2]->setCurrentIndex(1);
        emit b[2]->activated(1);
        QVERIFY(!b[4]->isHidden() && !b[5]->isHidden());
        QVERIFY(!s.findChildren<QLabel*>()[4]->isHidden());
        QVERIFY(!b[3]->isEnabled()); // the chip is the size
        b[2]->setCurrentIndex(0);
        emit b[2]->activated(0);
        QVERIFY(b[4]->isHidden() && b[5]->isHidden());
        QVERIFY(b[3]->isEnabled());

        // Info's preset: the type, and the wiring and chip by name.
        s.setRamType(1);
        QVERIFY(!b[4]->isHidden());
        s.setEeprom("codemasters", "24c16");
        QCOMPARE(b[4]->currentText(), QString("CODEMASTERS"));
        QCOMPARE(s.getEepromFamily(), QString("codemasters"));
        QCOMPARE(s.getEepromChip(), QString("24c16"));
        s.setEeprom("konami", "24c32"); // no such rows
        QCOMPARE(s.getEepromFamily(), QString("codemasters"));
        QCOMPARE(s.getEepromChip(), QString("24c16"));
        b[5]->setCurrentIndex(0);
        QCOMPARE(s.getEepromChip(), QString("x24c01"));
    }
};

QTEST_MAIN(TestSettings)
#include "test_settings.moc"
