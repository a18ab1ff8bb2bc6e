// The dumper line under the main window's tabs, against emulated dumpers
// that are found the way the program finds them without RODUVO_DRIVES: by
// their FUSE subtype. The test runs in a mount namespace of its own, so the
// emulators that other tests mount meanwhile stay out of sight.
#include "answers.h"
#include "core/update_thread.h"
#include "test_support.h"
#include "tools/rom_image/rom_image.h"
#include "ui/device_guard.h"
#include "ui/drive_watcher.h"
#include "ui/dumper_lookout.h"
#include "ui/dumper_status.h"
#include "ui/firmware_update_tab.h"
#include "ui/main_tab.h"
#include "ui/tab_dialog.h"

#include <QSignalSpy>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QtTest>
#include <csignal>
#include <memory>

using namespace testsupport;

class TestDumperStatus : public QObject {
    Q_OBJECT
  public:
    explicit TestDumperStatus(bool isolated) : isolated_(isolated) {}

  private:
    bool isolated_;

    static QString line(const EmulatorMount& emu, const QString& label, const QString& identity) {
        return QString("Dumper: %1 (%2) at %3")
            .arg(label, identity, QString::fromStdString(emu.dir()));
    }

    // The emulator's options for a cartridge of size bytes made in dir,
    // with the options after them.
    static std::vector<std::string> cartridgeAt(const TempDir& dir, uint32_t size,
                                                const std::vector<std::string>& more) {
        RomSpec spec;
        spec.size = size;
        writeFile(dir.file("cart.md"), makeRom(spec));
        std::vector<std::string> options = {"--rom", dir.file("cart.md")};
        options.insert(options.end(), more.begin(), more.end());
        return options;
    }

  private slots:
    void initTestCase() { answerInTests(); }
    void init() {
        answers().rule = updateYes;
        if (!isolated_ && QByteArray(QTest::currentTestFunction()) != "texts")
            QSKIP("needs a mount namespace of its own (root)");
        qunsetenv("RODUVO_DRIVES");
    }

    void theLineIsUnderTheTabs() {
        TabDialog d;
        auto* layout = qobject_cast<QVBoxLayout*>(d.layout());
        QVERIFY(layout);
        QCOMPARE(layout->count(), 2);
        QVERIFY(qobject_cast<QTabWidget*>(layout->itemAt(0)->widget()));
        // The dumper line: the status, and beside it the dumper chooser.
        QLayout* row = layout->itemAt(1)->layout();
        QVERIFY(row);
        QCOMPARE(row->itemAt(0)->widget(), static_cast<QWidget*>(d.statusLine()));
        QCOMPARE(d.statusLine()->text(), QString("No dumper connected"));
    }

    void followsMountsAndUnmounts() {
        TabDialog d;
        DumperStatusLine* status = d.statusLine();
        QCOMPARE(status->text(), QString("No dumper connected"));
        auto emu = std::make_unique<EmulatorMount>(
            std::vector<std::string>{"--label", "STATUS", "--firmware", "309"});
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), line(*emu, "STATUS", "GEN_PCB02_FW309"), 10000);
        emu.reset();
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("No dumper connected"), 10000);
    }

    void theFirstDumperInMountOrderIsShown() {
        DumperStatusLine status;
        EmulatorMount a({"--label", "A"});
        EmulatorMount b({"--label", "B", "--firmware", "309"});
        const EmulatorMount& first = a.dir() < b.dir() ? a : b;
        const bool aFirst = &first == &a;
        QTRY_COMPARE_WITH_TIMEOUT(
            status.text(),
            line(first, aFirst ? "A" : "B", aFirst ? "GEN_PCB02_FW310" : "GEN_PCB02_FW309"), 10000);
    }

    void deviceTextsArePlainText() {
        DumperStatusLine status;
        EmulatorMount emu({"--label", "<b>BOLD</b>&amp;"});
        QTRY_COMPARE_WITH_TIMEOUT(status.text(), line(emu, "<b>BOLD</b>&amp;", "GEN_PCB02_FW310"),
                                  10000);
        QCOMPARE(status.textFormat(), Qt::PlainText);
    }

    void nothingIsReadWhileAJobHoldsTheDevice() {
        DumperStatusLine status;
        QSignalSpy looks(status.lookout(), &DumperLookout::looked);
        // The watch has begun once its first signal has made a look; a look
        // on its way when the job takes the device may still come in.
        QTRY_VERIFY_WITH_TIMEOUT(looks.count() >= 1, 10000);

        QObject job;
        QVERIFY(DeviceGuard::instance().acquire(&job));
        int changes = 0;
        // Gone with the test: the watcher may signal after it has returned.
        QObject counter;
        connect(status.watcher(), &DriveWatcher::drivesChanged, &counter, [&] { ++changes; });
        EmulatorMount emu({"--label", "HELD"});
        // The line has heard of the mount (it is connected before us), but
        // looks at no drive until the job lets go of the device.
        QTRY_VERIFY_WITH_TIMEOUT(changes > 0, 10000);
        QTest::qWait(200);
        looks.clear();
        QTest::qWait(1500);
        QCOMPARE(looks.count(), 0);
        QVERIFY(status.lookout()->waiting());
        QCOMPARE(status.text(), QString("No dumper connected"));

        DeviceGuard::instance().release(&job);
        QTRY_COMPARE_WITH_TIMEOUT(status.text(), line(emu, "HELD", "GEN_PCB02_FW310"), 10000);
        QVERIFY(!status.lookout()->waiting());
    }

    // Another program's job on the dumper: the line says it is busy, and who
    // with, and stops saying so when the job is done.
    void saysWhenAnotherProgramHoldsTheDumper() {
        TempDir dir;
        EmulatorMount emu(cartridgeAt(dir, 0x100000, {"--label", "BUSY", "--throttle", "300"}));
        DumperStatusLine status;
        QTRY_COMPARE_WITH_TIMEOUT(status.text(), line(emu, "BUSY", "GEN_PCB02_FW310"), 10000);
        Process dump({program("roduvo-cli"), "--drive", emu.dir(), "dump-rom", "-o",
                      dir.file("dump.md"), "--mapper", "normal", "--size", "8Mbit"});
        QVERIFY(dump.waitForOutput("Start dump rom...\n"));
        QTRY_VERIFY_WITH_TIMEOUT(
            status.text().startsWith(line(emu, "BUSY", "GEN_PCB02_FW310") +
                                     " · busy with another job (roduvo-cli, process "),
            5000);
        QCOMPARE(dump.finish(60).status, 0);
        QTRY_COMPARE_WITH_TIMEOUT(status.text(), line(emu, "BUSY", "GEN_PCB02_FW310"), 5000);
    }

    // A slow dumper another program holds: the line says so without
    // reading it (a read would wait behind the other job's), and the
    // window's event loop goes on turning meanwhile.
    void aSlowDumperHeldElsewhereNeverHoldsUpTheWindow() {
        TempDir dir;
        // The job runner reads ahead 64 KB at a time: 4 s a read at this pace.
        EmulatorMount emu(cartridgeAt(dir, 0x20000, {"--label", "SLOW", "--throttle", "16"}));
        DumperStatusLine status;
        QTRY_COMPARE_WITH_TIMEOUT(status.text(), line(emu, "SLOW", "GEN_PCB02_FW310"), 10000);
        Process dump({program("roduvo-cli"), "--drive", emu.dir(), "dump-rom", "-o",
                      dir.file("dump.md"), "--mapper", "normal", "--size", "128K"});
        QTRY_VERIFY_WITH_TIMEOUT(status.text().contains(" · busy with another job (roduvo-cli, "),
                                 10000);
        QCOMPARE(status.text().left(status.text().indexOf(" · ")),
                 line(emu, "SLOW", "GEN_PCB02_FW310"));
        int turns = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, [&] { ++turns; });
        tick.start(50);
        QTest::qWait(3000);
        QVERIFY2(turns >= 30, qPrintable(QString::number(turns)));
        QVERIFY(status.text().contains(" · busy with another job (roduvo-cli, "));
        dump.signal(SIGTERM);
        dump.finish(30);
    }

    // An update changes the identity and restarts the dumper without any
    // mount coming or going: the line looks again when the update is over
    // and follows the restart.
    void showsTheNewFirmwareAfterAnUpdate() {
        EmulatorMount emu({"--firmware", "309", "--label", "UPD"});
        TabDialog d;
        QTRY_COMPARE_WITH_TIMEOUT(d.statusLine()->text(), line(emu, "UPD", "GEN_PCB02_FW309"),
                                  5000);
        auto* update = d.findChild<FirmwareUpdateTab*>();
        // Info runs by itself on the dumper first.
        QTRY_VERIFY_WITH_TIMEOUT(!d.findChild<MainTab*>()->isRunning(), 10000);
        answers().rule = updateYes;
        QSignalSpy done(update->worker(), &UpdateThread::error);
        update->push_update();
        QVERIFY(done.wait(30000));
        QCOMPARE(done.first().first().toInt(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(d.statusLine()->text(), line(emu, "UPD", "GEN_PCB02_FW310"),
                                  10000);
    }

    void texts() {
        QCOMPARE(DumperStatusLine::statusText(nullptr), QString("No dumper connected"));
        DumperProbe probe = {};
        strcpy(probe.driveRoot, "E:");
        strcpy(probe.label, "MD_DUMPER");
        memcpy(probe.identity, "GEN_PCB02_FW310\0junk", 16);
        probe.folder = "/media/md 100%";
        QCOMPARE(DumperStatusLine::statusText(&probe),
                 QString("Dumper: MD_DUMPER (GEN_PCB02_FW310) at /media/md 100%"));
        probe.label[0] = 0;
        memcpy(probe.identity, "GEN\nPCB%1\0", 10);
        QCOMPARE(DumperStatusLine::statusText(&probe),
                 QString("Dumper: (GEN\uFFFDPCB%1) at /media/md 100%"));
        strcpy(probe.label, "MD_DUMPER");
        memcpy(probe.identity, "BOOT_GEN301\0\0\0\0\0", 16);
        QCOMPARE(DumperStatusLine::statusText(&probe),
                 QString("Dumper: MD_DUMPER (BOOT_GEN301, in its bootloader: update its "
                         "firmware) at /media/md 100%"));
        // Held by another job from the first look: its identity was not read.
        memset(probe.identity, 0, sizeof probe.identity);
        QCOMPARE(DumperStatusLine::statusText(&probe, "roduvo-cli, process 7"),
                 QString("Dumper: MD_DUMPER at /media/md 100% · busy with another job "
                         "(roduvo-cli, process 7)"));
    }

    // Too long for the window: the folder gives way, in its middle; label
    // and identity stay in view.
    void aDeepFolderIsElidedInItsMiddle() {
        DumperProbe probe = {};
        strcpy(probe.label, "MD_DUMPER");
        memcpy(probe.identity, "GEN_PCB02_FW310", 15);
        probe.folder = "/media/" + std::string(200, 'x') + "/the-dumper";
        int start = 0, length = 0;
        const QString whole = DumperStatusLine::statusText(&probe, QString(), &start, &length);
        ElidedLabel label;
        label.resize(700, 30);
        label.setText(whole, start, length);
        const QString shown = label.QLabel::text();
        QVERIFY2(shown.startsWith("Dumper: MD_DUMPER (GEN_PCB02_FW310) at /media/"),
                 qPrintable(shown));
        QVERIFY(shown.contains(QChar(0x2026)));
        QVERIFY(shown.endsWith("/the-dumper"));
        QCOMPARE(label.text(), whole);
        QCOMPARE(label.toolTip(), whole);
    }
};

int main(int argc, char* argv[]) {
    // Before QApplication starts any thread: only the calling thread moves.
    const bool isolated = isolateMounts();
    QApplication app(argc, argv);
    TestDumperStatus test(isolated);
    return QTest::qExec(&test, argc, argv);
}

#include "test_dumper_status.moc"
