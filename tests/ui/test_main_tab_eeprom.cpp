// The MD tab's serial EEPROM path, offscreen, against the emulated dumper:
// Info presets RAM TYPE "EEP" with the wiring and chip of each family's
// games, Read RAM and Write RAM then drive the EEPROM, and a board whose
// writes the dumper cannot make is refused before anything is sent.
#include "answers.h"
#include "core/famicom_thread.h"
#include "core/info_thread.h"
#include "test_support.h"
#include "tools/rom_image/rom_image.h"
#include "ui/console.h"
#include "ui/main_tab.h"
#include "ui/settings.h"

#include <QComboBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>
#include <fstream>
#include <memory>

using namespace testsupport;

namespace {

const QStringList kCommands = {"Info", "Dump", "FLASH", "Read RAM", "Write RAM"};

// The command buttons, their mnemonics left out.
bool commandsEnabled(MainTab& tab) {
    int found = 0;
    for (QPushButton* b : tab.findChildren<QPushButton*>()) {
        if (!kCommands.contains(b->text().remove(QLatin1Char('&'))))
            continue;
        ++found;
        if (!b->isEnabled())
            return false;
    }
    return found == kCommands.size();
}

QString afterStartup(MainTab& tab) {
    const QString all = tab.consoleWidget()->toPlainText();
    const QString marker = "Not all functions support all dumper device.";
    return all.mid(all.indexOf(marker) + marker.size()).trimmed();
}

QComboBox* box(MainTab& tab, int i) {
    return tab.settingsPanel()->findChildren<QComboBox*>()[i];
}

std::string text(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A header of a game of the built-in list's own table.
RomSpec game(const char* serial, int checksum, int64_t firstLong = -1) {
    RomSpec spec;
    spec.size = 0x100000;
    spec.serial = serial;
    spec.checksum = checksum;
    spec.firstLong = firstLong;
    return spec;
}

} // namespace

class TestMainTabEeprom : public QObject {
    Q_OBJECT

    std::unique_ptr<EmulatorMount> mountCart(const RomSpec& spec, const TempDir& dir,
                                             std::vector<std::string> extra = {}) {
        writeFile(dir.file("cart.md"), makeRom(spec));
        std::vector<std::string> options = {"--rom", dir.file("cart.md")};
        options.insert(options.end(), extra.begin(), extra.end());
        auto emu = std::make_unique<EmulatorMount>(options);
        qputenv("RODUVO_DRIVES", QByteArray::fromStdString(emu->dir()));
        return emu;
    }

    void waitForJob(MainTab& tab) {
        QTRY_VERIFY_WITH_TIMEOUT(!tab.worker()->isRunning() && commandsEnabled(tab), 120000);
    }

    void runInfo(MainTab& tab) {
        QSignalSpy done(tab.infoWorker(), &InfoThread::done);
        tab.push_info();
        QVERIFY(done.count() > 0 || done.wait(30000));
        QTRY_VERIFY_WITH_TIMEOUT(commandsEnabled(tab), 10000);
    }

  private slots:
    void initTestCase() {
        // Every question of the window answered as Enter would.
        answerInTests();
        QStandardPaths::setTestModeEnabled(true);
        QSettings().clear();
    }

    // Info on a header of each family's games: RAM TYPE "EEP", the wiring
    // and the chip, shown.
    void infoPresetsTheEeprom_data() {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<int>("checksum");
        QTest::addColumn<qint64>("firstLong");
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("chip");
        QTest::newRow("sega: Wonder Boy in Monster World")
            << "GM G-4060  -00" << 0x9D79 << qint64(-1) << "SEGA"
            << "X24C01";
        QTest::newRow("ea: NHLPA Hockey '93") << "GM T-50396 -00" << 0x2799 << qint64(-1) << "EA"
                                              << "X24C01";
        QTest::newRow("acclaim1: NBA Jam") << "GM T-081326-00" << 0x694F << qint64(-1) << "ACCLAIM1"
                                           << "24C02";
        QTest::newRow("acclaim2: NFL Quarterback Club")
            << "GM T-081276-00" << 0x7651 << qint64(-1) << "ACCLAIM2"
            << "24C02";
        QTest::newRow("codemasters: Micro Machines Military")
            << "GM 00000000-00" << 0x168B << qint64(0x444E4C44) << "CODEMASTERS"
            << "24C08";
    }
    void infoPresetsTheEeprom() {
        QFETCH(QString, serial);
        QFETCH(int, checksum);
        QFETCH(qint64, firstLong);
        QFETCH(QString, family);
        QFETCH(QString, chip);
        TempDir dir;
        auto emu = mountCart(game(qPrintable(serial), checksum, firstLong), dir);
        MainTab tab;
        QCOMPARE(tab.settingsPanel()->getSAVType(), 0);
        QVERIFY(box(tab, 4)->isHidden());
        runInfo(tab);
        QCOMPARE(box(tab, 2)->currentText(), QString("EEP"));
        QCOMPARE(tab.settingsPanel()->getSAVType(), 1);
        QVERIFY(!box(tab, 4)->isHidden() && !box(tab, 5)->isHidden());
        QCOMPARE(box(tab, 4)->currentText(), family);
        QCOMPARE(box(tab, 5)->currentText(), chip);
    }

    // Read RAM, then Write RAM, with RAM TYPE "EEP": the chip's bytes in the
    // file; the file on the chip, the save there kept first.
    void readAndWriteTheEeprom() {
        TempDir dir;
        const std::vector<uint8_t> old = pseudoRandomBytes(128, 31);
        writeFile(dir.file("old.eep"), old);
        auto emu = mountCart(game("GM G-4060  -00", 0x9D79), dir,
                             {"--eeprom", "sega:x24c01", "--save", dir.file("old.eep"),
                              "--save-out", dir.file("after.eep"), "--eeprom-write-us", "1000"});
        MainTab tab;
        runInfo(tab);
        QStringList filters;
        tab.saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString& f) {
            filters << f;
            return QString::fromStdString(dir.file("wboy.srm"));
        };
        tab.push_read_ram();
        waitForJob(tab);
        QCOMPARE(filters, QStringList{"MD Save (*.srm)"});
        QCOMPARE(readFile(dir.file("wboy.srm")), old);
        QString console = afterStartup(tab);
        QVERIFY2(console.contains("Serial EEPROM: sega:x24c01, 128 bytes.\nCRC32: "),
                 qPrintable(console));
        QVERIFY2(console.endsWith("Reads: 2, all equal.\n>Success!"), qPrintable(console));

        const std::vector<uint8_t> file = pseudoRandomBytes(128, 32);
        writeFile(dir.file("new.srm"), file);
        tab.openFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            return QString::fromStdString(dir.file("new.srm"));
        };
        QStringList questions;
        tab.confirmDialog = [&](QWidget*, const QString&, const QString& question) {
            questions << question;
            return true;
        };
        tab.push_write_ram();
        waitForJob(tab);
        QCOMPARE(questions.size(), 1);
        QVERIFY2(questions[0].startsWith("Write new.srm onto the serial EEPROM of Wonder Boy"),
                 qPrintable(questions[0]));
        console = afterStartup(tab);
        QVERIFY2(console.contains("The file is the EEPROM's bytes (128 bytes).\n"),
                 qPrintable(console));
        QVERIFY2(console.contains("The save that was on the cartridge is kept in "),
                 qPrintable(console));
        QVERIFY2(console.endsWith("Save EEPROM written and verified (128 bytes).\n>Success!"),
                 qPrintable(console));
        emu->unmount();
        QCOMPARE(readFile(dir.file("after.eep")), file);
    }

    // A row with two chips: the probe chooses, and the console says which.
    void theProbeChoosesBetweenTheRowsChips() {
        TempDir dir;
        const std::vector<uint8_t> save = pseudoRandomBytes(1024, 33);
        writeFile(dir.file("mm2.eep"), save);
        auto emu = mountCart(game("GM T-120096-00", 0x7E50), dir,
                             {"--eeprom", "codemasters:24c08", "--save", dir.file("mm2.eep")});
        MainTab tab;
        runInfo(tab);
        QCOMPARE(box(tab, 5)->currentText(), QString("24C16"));
        tab.saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            return QString::fromStdString(dir.file("mm2.srm"));
        };
        tab.push_read_ram();
        waitForJob(tab);
        QCOMPARE(readFile(dir.file("mm2.srm")), save);
        const QString console = afterStartup(tab);
        QVERIFY2(console.contains("The probe chose codemasters:24c08: "), qPrintable(console));
    }

    // RAM TYPE "EEP" on the PAL-decoded Acclaim board: refused in one line
    // before anything reaches the dumper.
    void acclaim2IsRefused() {
        TempDir dir;
        auto emu = mountCart(game("GM T-081276-00", 0x7651), dir,
                             {"--eeprom", "acclaim2:24c02", "--log", dir.file("emu.log")});
        MainTab tab;
        runInfo(tab);
        const std::string logAfterInfo = text(dir.file("emu.log"));
        bool asked = false;
        tab.saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            asked = true;
            return QString::fromStdString(dir.file("nflqb.srm"));
        };
        tab.push_read_ram();
        QVERIFY(asked);
        QVERIFY(!tab.isRunning());
        const QString console = afterStartup(tab);
        QVERIFY2(console.endsWith("The serial EEPROM acclaim2:24c02 cannot be read: the acclaim2 "
                                  "board needs a byte write on the upper strobe alone at 0x200000 "
                                  "(SCL on D8), which the dumper cannot make."),
                 qPrintable(console));
        QVERIFY(!fileExists(dir.file("nflqb.srm")));
        emu->unmount();
        // Nothing of the EEPROM's lines was driven (its every transaction
        // is a line of the log), nor any other bus write.
        const std::string log = text(dir.file("emu.log"));
        QCOMPARE(log.substr(0, logAfterInfo.size()), logAfterInfo);
        QVERIFY2(log.find("I2C") == std::string::npos, log.c_str());
        QVERIFY2(log.find("BUS_WRITE", logAfterInfo.size()) == std::string::npos, log.c_str());
    }
};

QTEST_MAIN(TestMainTabEeprom)
#include "test_main_tab_eeprom.moc"
