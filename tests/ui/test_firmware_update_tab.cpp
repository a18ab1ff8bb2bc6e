// The Update tab offscreen, and one whole update through it against the
// emulated dumper.
#include "answers.h"
#include "core/firmware_package.h"
#include "core/update_thread.h"
#include "test_support.h"
#include "ui/console.h"
#include "ui/device_guard.h"
#include "ui/dumper_lookout.h"
#include "ui/firmware_update_tab.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

using namespace testsupport;

class TestFirmwareUpdateTab : public QObject {
    Q_OBJECT

    QString text(FirmwareUpdateTab& tab) { return tab.consoleWidget()->toPlainText(); }

  private slots:
    void initTestCase() { answerInTests(); }
    void init() {
        answers().rule = updateYes;
        answers().asked.clear();
    }

    void initialState() {
        FirmwareUpdateTab tab;
        QCOMPARE(text(tab), QString("First turn off anti-virus software.\n"
                                    "Next press \"Update Firmware\" to update firmware.\n\n"));
        QCOMPARE(tab.progressBar()->maximum(), 1);
        QCOMPARE(tab.progressBar()->value(), 0);
        QVERIFY(tab.updateButtonWidget()->isEnabled());
        QCOMPARE(tab.updateButtonWidget()->text(), QString("Update Firmware"));
    }

    // The firmware line: the dumper's identity beside the built-in one, from
    // the lookout the dumper line follows: unplugged and another dumper
    // plugged in, it changes without the tab being left.
    void firmwareLineFollowsTheDumper() {
        auto first = std::make_unique<EmulatorMount>(std::vector<std::string>{"--firmware", "309"});
        qputenv("RODUVO_DRIVES", first->dir().c_str());
        FirmwareUpdateTab tab;
        tab.show();
        // The first look is on its way when the tab is made.
        QTRY_COMPARE_WITH_TIMEOUT(
            tab.firmwareLabel()->text(),
            QString("Dumper firmware: GEN_PCB02_FW309 · built in: GEN_PCB02_FW310"), 5000);
        QCOMPARE(tab.firmwareLabel()->textFormat(), Qt::PlainText);
        first.reset();
        QTRY_COMPARE_WITH_TIMEOUT(tab.firmwareLabel()->text(),
                                  QString("No dumper connected · built in: GEN_PCB02_FW310"), 5000);
        EmulatorMount second({"--firmware", "305"});
        qputenv("RODUVO_DRIVES", second.dir().c_str());
        QTRY_COMPARE_WITH_TIMEOUT(tab.firmwareLabel()->text(),
                                  QString("Dumper firmware: GEN_PCB02_FW305 · built in: "
                                          "GEN_PCB02_FW310"),
                                  5000);
        QVERIFY(text(tab).startsWith("First turn off anti-virus software.\n"
                                     "Next press \"Update Firmware\" to update firmware.\n\n"));
        qunsetenv("RODUVO_DRIVES");
    }

    void firmwareLineWithoutADumper() {
        TempDir empty;
        qputenv("RODUVO_DRIVES", empty.path().c_str());
        FirmwareUpdateTab tab;
        tab.show();
        QTRY_COMPARE_WITH_TIMEOUT(tab.firmwareLabel()->text(),
                                  QString("No dumper connected · built in: GEN_PCB02_FW310"),
                                  10000);
        qunsetenv("RODUVO_DRIVES");
    }

    // While a job of this program holds the dumper the line reads nothing
    // and keeps what it showed; it follows once the job lets go.
    void firmwareLineWaitsForTheDevice() {
        auto emu = std::make_unique<EmulatorMount>(std::vector<std::string>{"--firmware", "309"});
        qputenv("RODUVO_DRIVES", emu->dir().c_str());
        FirmwareUpdateTab tab;
        const QString before = "Dumper firmware: GEN_PCB02_FW309 · built in: GEN_PCB02_FW310";
        QTRY_COMPARE_WITH_TIMEOUT(tab.firmwareLabel()->text(), before, 5000);
        QSignalSpy looks(tab.lookout(), &DumperLookout::looked);
        QObject dump;
        QVERIFY(DeviceGuard::instance().acquire(&dump));
        emu.reset();
        tab.lookout()->look();
        QVERIFY(tab.lookout()->waiting());
        QTest::qWait(1500);
        QCOMPARE(looks.count(), 0);
        QCOMPARE(tab.firmwareLabel()->text(), before);
        DeviceGuard::instance().release(&dump);
        QTRY_COMPARE_WITH_TIMEOUT(tab.firmwareLabel()->text(),
                                  QString("No dumper connected · built in: GEN_PCB02_FW310"),
                                  10000);
        qunsetenv("RODUVO_DRIVES");
    }

    void printErrorWithAnotherValue() {
        FirmwareUpdateTab tab;
        tab.setEnabledButtons(false);
        const QString before = text(tab);
        tab.print_error(3);
        QCOMPARE(text(tab).trimmed(), before.trimmed());
        QVERIFY(tab.consoleWidget()->toHtml().contains("<hr"));
        QVERIFY(tab.updateButtonWidget()->isEnabled());
    }

    // Runs the tab's update against an emulator; returns the progress steps.
    QList<QPair<int, int>> updateWith(FirmwareUpdateTab& tab,
                                      const std::vector<std::string>& options) {
        EmulatorMount emu(options);
        qputenv("RODUVO_DRIVES", emu.dir().c_str());
        QList<QPair<int, int>> progress;
        auto c = connect(tab.worker(), &UpdateThread::set_progress, &tab,
                         [&](int ile, int max) { progress << qMakePair(ile, max); });
        QSignalSpy done(tab.worker(), &UpdateThread::error);
        tab.push_update();
        done.wait(30000);
        QTest::qWait(50);
        disconnect(c);
        qunsetenv("RODUVO_DRIVES");
        return progress;
    }

    void currentPagesGetTheirStepButNoLine() {
        FirmwareUpdateTab tab;
        const auto progress = updateWith(tab, {"--mode", "boot", "--firmware", "310"});
        QCOMPARE(progress.size(), 31);
        QCOMPARE(progress[0], qMakePair(1, 30));
        QCOMPARE(progress[29], qMakePair(30, 30));
        QCOMPARE(text(tab).count("Update success for bank: "), 1);
        QVERIFY(text(tab).contains("Update success for bank: 0\nUpdate firmware successful."));
    }

    void aFailingPageEndsTheRun() {
        FirmwareUpdateTab tab;
        const auto progress =
            updateWith(tab, {"--mode", "boot", "--firmware", "309", "--fail-page", "17"});
        QCOMPARE(progress.size(), 13);
        QCOMPARE(progress[11], qMakePair(12, 30));
        QCOMPARE(progress.last(), qMakePair(1, 1));
        QVERIFY(text(tab).contains("Update success for bank: 18\nError Write Firmware: 17\n"
                                   "Upgrade firmware failed!\n>Operation failure."));
        QVERIFY(tab.updateButtonWidget()->isEnabled());
    }

    // What a failed page leaves to do is said under the outcome, before the
    // rule: the dumper waits in its bootloader, and a second run finishes it.
    void aFailingPageSaysWhatIsLeftToDo() {
        FirmwareUpdateTab tab;
        updateWith(tab, {"--mode", "boot", "--firmware", "309", "--fail-page", "17"});
        QVERIFY2(text(tab).contains("Upgrade firmware failed!\n>Operation failure.\nThe dumper "
                                    "now waits in its bootloader: run the update again to "
                                    "finish it."),
                 qPrintable(text(tab)));
        QVERIFY(tab.consoleWidget()->toHtml().contains("<hr"));
    }

    // A built-in image that fails its own checks is never written: the run
    // ends before the first command that changes the dumper.
    void aDamagedImageErasesNothing_data() {
        QTest::addColumn<bool>("flipBit");
        QTest::addColumn<QString>("problem");
        QTest::newRow("a bit flipped in page 20") << true << "its CRC-32 does not match";
        QTest::newRow("a page check that is wrong") << false << "page 20 does not match its check";
    }
    void aDamagedImageErasesNothing() {
        QFETCH(bool, flipBit);
        QFETCH(QString, problem);
        FirmwarePackage damaged = firmwarePackage();
        std::vector<uint8_t> image(damaged.image, damaged.image + kApplicationSize);
        if (flipBit)
            image[20 * kFlashPageSize + 100] ^= 0x10;
        else
            damaged.pageChecks[20] ^= 1;
        damaged.image = image.data();
        TempDir logDir;
        FirmwareUpdateTab tab;
        tab.worker()->setPackage(&damaged);
        updateWith(tab, {"--firmware", "309", "--log", logDir.file("emu.log")});
        const std::vector<uint8_t> raw = readFile(logDir.file("emu.log"));
        const std::string log(raw.begin(), raw.end());
        QVERIFY2(log.find("ERASE_PAGE") == std::string::npos, log.c_str());
        QVERIFY2(log.find("SELECT_BOOT") == std::string::npos, log.c_str());
        QVERIFY2(log.find("RESTART") == std::string::npos, log.c_str());
        QVERIFY2(text(tab).contains("Device: GEN_PCB02_FW309\nThe built-in firmware image is "
                                    "damaged (" +
                                    problem + "): nothing was written.\n>Operation failure."),
                 qPrintable(text(tab)));
    }

    void closingDuringAnUpdateWaitsForIt() {
        EmulatorMount emu({"--mode", "boot", "--firmware", "309"});
        qputenv("RODUVO_DRIVES", emu.dir().c_str());
        QPointer<UpdateThread> worker;
        {
            FirmwareUpdateTab tab;
            worker = tab.worker();
            QSignalSpy progress(worker, &UpdateThread::set_progress);
            tab.push_update();
            QVERIFY(progress.wait(30000));
        }
        qunsetenv("RODUVO_DRIVES");
        // Deleted with the tab, which Qt refuses for a thread still running.
        QVERIFY(worker.isNull());
        // The update ran to its end: the device comes back with the new version.
        QTRY_VERIFY_WITH_TIMEOUT(fileExists(emu.file("DUMP.ROM")), 10000);
        const std::vector<uint8_t> identity = readFile(emu.file("Y-DRIVER.DMP"));
        QVERIFY(identity.size() >= 0x8010);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(identity.data()) + 0x8000),
                 QByteArray("GEN_PCB02_FW310"));
    }

    void aWholeUpdateThroughTheTab() {
        EmulatorMount emu({"--firmware", "309", "--bootloader", "b"});
        qputenv("RODUVO_DRIVES", emu.dir().c_str());
        FirmwareUpdateTab tab;
        tab.show();
        QTRY_COMPARE_WITH_TIMEOUT(tab.firmwareLabel()->text(),
                                  QString("Dumper firmware: GEN_PCB02_FW309 · built in: "
                                          "GEN_PCB02_FW310"),
                                  10000);
        QList<QPair<int, int>> progress;
        connect(tab.worker(), &UpdateThread::set_progress, &tab,
                [&](int ile, int max) { progress << qMakePair(ile, max); });
        QSignalSpy done(tab.worker(), &UpdateThread::error);
        tab.push_update();
        QVERIFY(!tab.updateButtonWidget()->isEnabled());
        QVERIFY(text(tab).endsWith("Starting update firmware , pelase wait..."));
        QVERIFY(done.wait(30000));
        QTRY_VERIFY(tab.updateButtonWidget()->isEnabled());
        const QString t = text(tab);
        QVERIFY2(t.contains("Starting update firmware , pelase wait...\nStart Update firmware.\n"
                            "Device: GEN_PCB02_FW309\nTry reboot to bootloader please wait....\n"
                            "System reboot, please wait 5 s....\nSystem reboot....4s\n"
                            "System reboot....3s\nSystem reboot....2s\nSystem reboot....1s\n"
                            "System reboot....0s\nStart update firmware.\nUpdating...\n"
                            "Update success for bank: 29\n"),
                 qPrintable(t));
        QVERIFY2(t.contains("Update success for bank: 0\nUpdate firmware successful.\n"
                            "Firmware now: GEN_PCB02_FW310\n>Success!"),
                 qPrintable(t));
        QCOMPARE(progress.size(), 31);
        QCOMPARE(progress.first(), qMakePair(1, 30));
        QCOMPARE(progress[29], qMakePair(30, 30));
        QCOMPARE(progress.last(), qMakePair(100, 100));
        QCOMPARE(tab.progressBar()->maximum(), 1);
        QCOMPARE(tab.progressBar()->value(), 0);
        // The dumper comes back from its restart with the new firmware.
        QTRY_COMPARE_WITH_TIMEOUT(tab.firmwareLabel()->text(),
                                  QString("Dumper firmware: GEN_PCB02_FW310 · built in: "
                                          "GEN_PCB02_FW310"),
                                  10000);

        // A second press reuses the worker; the device now runs 310.
        QTRY_VERIFY_WITH_TIMEOUT(fileExists(emu.file("DUMP.ROM")), 10000);
        // This run is short: it may be over before a wait() would begin.
        tab.push_update();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 2, 30000);
        QTRY_VERIFY(tab.updateButtonWidget()->isEnabled());
        QVERIFY2(text(tab).trimmed().endsWith("Device: GEN_PCB02_FW310\n"
                                              "Device not need update firmware.\n>Success!"),
                 qPrintable(text(tab)));
        qunsetenv("RODUVO_DRIVES");
    }
};

QTEST_MAIN(TestFirmwareUpdateTab)
#include "test_firmware_update_tab.moc"
