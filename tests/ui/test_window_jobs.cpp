// The window as capable as the command line, and never silently wrong:
// Info when a dumper appears, the questions before a dump the cartridge
// contradicts and before a save read where none is known, every risky
// question's default, Cancel's feedback, the dumper chooser, Backup and
// Restore through the core's jobs, the DAT list, the log's menu, the
// verdict beside the bar, the desktop's note, --help and --version.
// Offscreen, against emulated dumpers.
#include "answers.h"
#include "scripts_beside.h"
#include "core/famicom_thread.h"
#include "core/info_thread.h"
#include "core/save_backups.h"
#include "core/update_thread.h"
#include "dat/folders.h"
#include "test_support.h"
#include "tools/rom_image/rom_image.h"
#include "ui/console.h"
#include "ui/dat_list_dialog.h"
#include "ui/device_guard.h"
#include "ui/dumper_chooser.h"
#include "ui/dumper_lookout.h"
#include "ui/dumper_status.h"
#include "ui/firmware_update_tab.h"
#include "ui/help_viewer.h"
#include "ui/info_on_plug.h"
#include "ui/job_notifier.h"
#include "ui/log_menu.h"
#include "ui/main_tab.h"
#include "ui/restore_dialog.h"
#include "ui/settings.h"
#include "ui/tab_dialog.h"
#include "ui/user_settings.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QtTest>
#include <memory>

using namespace testsupport;

namespace {

QString text(MainTab& tab) {
    return tab.consoleWidget()->toPlainText().trimmed();
}

std::vector<std::string> cartridge(const TempDir& dir, const std::string& name, const RomSpec& spec,
                                   std::vector<std::string> more = {}) {
    writeFile(dir.file(name), makeRom(spec));
    std::vector<std::string> options = {"--rom", dir.file(name)};
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

// A shown window against the drives given, once its own Info is done.
struct Window {
    TabDialog dialog;
    MainTab* tab;
    Window() : tab(dialog.mainTab()) {
        dialog.setWindowFlags(Qt::Window);
        dialog.show();
    }
};

bool infoRanOn(MainTab& tab, const QString& label) {
    return text(tab).contains("Driver label: " + label + "\n") && !tab.isRunning();
}

void waitForJob(MainTab& tab) {
    QTRY_VERIFY_WITH_TIMEOUT(!tab.worker()->isRunning() && !tab.isRunning(), 60000);
}

const Question* lastAsked(const QString& title) {
    for (int i = answers().asked.size() - 1; i >= 0; --i)
        if (answers().asked[i].title == title)
            return &answers().asked[i];
    return nullptr;
}

} // namespace

class TestWindowJobs : public QObject {
    Q_OBJECT

    TempDir noDumpers_;
    TempDir config_, data_; // the window's settings and files, the test's own
    QString mapperDir_;

    void useDrives(const std::vector<const EmulatorMount*>& mounts) {
        QStringList folders;
        for (const EmulatorMount* m : mounts)
            folders << QString::fromStdString(m->dir());
        qputenv("RODUVO_DRIVES", folders.join(':').toLocal8Bit());
    }

  private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("XDG_CONFIG_HOME", config_.path().c_str());
        qputenv("XDG_DATA_HOME", data_.path().c_str());
        answerInTests();
        mapperDir_ = putScriptsBesideTests({"normal.nut", "ssf2.nut", "homebrew.nut"});
        QVERIFY(!mapperDir_.isEmpty());
    }

    void init() {
        UserSettings().clear();
        answers().asked.clear();
        answers().rule = nullptr;
        qputenv("RODUVO_DRIVES", noDumpers_.path().c_str());
    }

    // A dumper that is there at start, and one plugged in later: Info runs
    // by itself, once for each, and the presets follow the cartridge.
    void infoRunsWhenADumperAppears() {
        TempDir dir;
        RomSpec big;
        big.size = 0x500000;
        auto first = std::make_unique<EmulatorMount>(
            cartridge(dir, "big.md", big, {"--label", "FIRST", "--board", "ssf2"}));
        useDrives({first.get()});
        Window w;
        QTRY_VERIFY_WITH_TIMEOUT(infoRanOn(*w.tab, "FIRST"), 15000);
        QVERIFY(text(*w.tab).contains("Size: 5120KB"));
        QCOMPARE(w.tab->settingsPanel()->getRomSize(), 0x500000);
        QCOMPARE(w.tab->settingsPanel()->getMMCType(), 1);
        // Once: the looks that follow run no other Info.
        QTest::qWait(2500);
        QCOMPARE(text(*w.tab).count("--Device information--"), 1);

        // Unplugged, and another dumper plugged in with a smaller cartridge.
        first.reset();
        RomSpec small;
        small.size = 0x100000;
        EmulatorMount second(cartridge(dir, "small.md", small, {"--label", "SECOND"}));
        useDrives({&second});
        QTRY_VERIFY_WITH_TIMEOUT(infoRanOn(*w.tab, "SECOND"), 15000);
        QCOMPARE(w.tab->settingsPanel()->getRomSize(), 0x100000);
        QCOMPARE(w.tab->settingsPanel()->getMMCType(), 0);
        QCOMPARE(text(*w.tab).count("--Device information--"), 2);
    }

    // The report's first line stays in view in a small window: the lines
    // after it do not push it out.
    void theReportsFirstLineStaysInView() {
        TempDir dir;
        RomSpec spec;
        EmulatorMount emu(cartridge(dir, "cart.md", spec));
        useDrives({&emu});
        Window w;
        w.dialog.resize(w.dialog.minimumSizeHint());
        QTRY_VERIFY_WITH_TIMEOUT(infoRanOn(*w.tab, "MD_DUMPER"), 15000);
        Console* console = w.tab->consoleWidget();
        QTest::qWait(100);
        QTextBlock first;
        for (QTextBlock b = console->document()->begin(); b.isValid(); b = b.next())
            if (b.text() == "--Device information--")
                first = b;
        QVERIFY(first.isValid());
        const QRect at = console->cursorRect(QTextCursor(first));
        QVERIFY2(at.top() >= 0 && at.bottom() <= console->viewport()->height(),
                 qPrintable(QString("%1..%2 of %3")
                                .arg(at.top())
                                .arg(at.bottom())
                                .arg(console->viewport()->height())));
        // It was not short enough to fit: the end is out of view.
        QVERIFY(console->verticalScrollBar()->value() < console->verticalScrollBar()->maximum());
    }

    // Presets the header contradicts: the question names both, the
    // cartridge's is the default; each answer does what it says.
    void aDumpThePresetsContradict_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("started");
        QTest::addColumn<quint32>("romSize");
        QTest::addColumn<int>("mapperType");
        QTest::newRow("the cartridge's") << 0 << true << 0x500000u << 1;
        QTest::newRow("the panel's") << 1 << true << 0x20000u << 0;
        QTest::newRow("cancel") << 2 << false << 0u << 0;
    }
    void aDumpThePresetsContradict() {
        QFETCH(int, answer);
        QFETCH(bool, started);
        QFETCH(quint32, romSize);
        QFETCH(int, mapperType);
        TempDir dir;
        RomSpec spec;
        spec.size = 0x500000;
        EmulatorMount emu(cartridge(dir, "cart.md", spec, {"--board", "ssf2"}));
        useDrives({&emu});
        MainTab tab;
        QSignalSpy done(tab.infoWorker(), &InfoThread::done);
        tab.push_info();
        QVERIFY(done.count() > 0 || done.wait(30000));
        QTRY_VERIFY(!tab.isRunning());
        // The user sets the panel back, as the start-up presets were.
        tab.settingsPanel()->setRomSize(0x20000);
        tab.settingsPanel()->setMMCType(0);
        int dialogs = 0;
        tab.saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            ++dialogs;
            return QString::fromStdString(dir.file("out.md"));
        };
        answers().rule = [&](const Question& q) { return q.title == "Dump" ? answer : 0; };
        tab.push_read_rom();
        const Question* q = lastAsked("Dump");
        QVERIFY(q);
        QVERIFY2(q->text.contains("40 Mbit, SSF2") && q->text.contains("1 Mbit, NORMAL"),
                 qPrintable(q->text));
        QCOMPARE(q->defaultAnswer, 0);
        QVERIFY(q->answers[0].text.contains("Cartridge"));
        QCOMPARE(q->answers[q->escapeAnswer].role, QMessageBox::RejectRole);
        QCOMPARE(dialogs, started ? 1 : 0);
        QCOMPARE(tab.isRunning(), started);
        if (!started)
            return;
        QCOMPARE(tab.worker()->romSize, romSize);
        QCOMPARE(tab.worker()->mapperType, mapperType);
        tab.push_cancel();
        waitForJob(tab);
    }

    // No question when the panel says what the header says.
    void aDumpThePresetsAgreeWith() {
        TempDir dir;
        RomSpec spec;
        spec.size = 0x200000;
        EmulatorMount emu(cartridge(dir, "cart.md", spec));
        useDrives({&emu});
        MainTab tab;
        QSignalSpy done(tab.infoWorker(), &InfoThread::done);
        tab.push_info();
        QVERIFY(done.count() > 0 || done.wait(30000));
        QTRY_VERIFY(!tab.isRunning());
        tab.saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            return QString::fromStdString(dir.file("out.md"));
        };
        tab.push_read_rom();
        waitForJob(tab);
        QCOMPARE(answers().asked.size(), 0);
        QCOMPARE(readFile(dir.file("out.md")), readFile(dir.file("cart.md")));
    }

    // Read RAM where no save RAM is known asks first, No by default; where
    // the header declares one, it does not ask.
    void readRamWithNoSaveKnown_data() {
        QTest::addColumn<bool>("saveRam");
        QTest::addColumn<bool>("runInfo");
        QTest::addColumn<int>("answer"); // -1: the default
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("read");
        QTest::newRow("no save RAM, Enter") << false << true << -1 << true << false;
        QTest::newRow("no save RAM, read anyway") << false << true << 0 << true << true;
        QTest::newRow("no Info, Enter") << true << false << -1 << true << false;
        QTest::newRow("save RAM declared") << true << true << -1 << false << true;
    }
    void readRamWithNoSaveKnown() {
        QFETCH(bool, saveRam);
        QFETCH(bool, runInfo);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(bool, read);
        TempDir dir;
        RomSpec spec;
        spec.saveRam = saveRam;
        EmulatorMount emu(cartridge(dir, "cart.md", spec));
        useDrives({&emu});
        MainTab tab;
        if (runInfo) {
            QSignalSpy done(tab.infoWorker(), &InfoThread::done);
            tab.push_info();
            QVERIFY(done.count() > 0 || done.wait(30000));
            QTRY_VERIFY(!tab.isRunning());
        }
        const QString out = QString::fromStdString(dir.file("save.srm"));
        tab.saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            return out;
        };
        answers().rule = [&](const Question& q) { return answer >= 0 ? answer : q.defaultAnswer; };
        tab.push_read_ram();
        const Question* q = lastAsked("Read RAM");
        QCOMPARE(q != nullptr, asked);
        if (q) {
            QCOMPARE(q->answers[q->defaultAnswer].role, QMessageBox::NoRole);
            QCOMPARE(q->escapeAnswer, q->defaultAnswer);
        }
        waitForJob(tab);
        QCOMPARE(QFile::exists(out), read);
    }

    // Every question that may lose data: No is Enter's and Escape's, in the
    // message box as shown.
    void everyRiskyQuestionDefaultsToNo_data() {
        QTest::addColumn<QString>("which");
        for (const char* which : {"quit during a dump", "quit during a save write",
                                  "cancel during a save write", "Write RAM", "firmware update"})
            QTest::newRow(which) << QString(which);
    }
    void everyRiskyQuestionDefaultsToNo() {
        QFETCH(QString, which);
        MainTab tab;
        Question q;
        if (which == "quit during a dump") {
            tab.worker()->operation = FamicomThread::DumpRom;
            q = tab.stopQuestion(true);
        } else if (which == "quit during a save write") {
            tab.worker()->operation = FamicomThread::WriteSave;
            q = tab.stopQuestion(true);
            QVERIFY(q.text.contains("partly written"));
        } else if (which == "cancel during a save write") {
            tab.worker()->operation = FamicomThread::WriteSave;
            q = tab.stopQuestion(false);
            QVERIFY(q.text.endsWith("Cancel it?"));
        } else if (which == "Write RAM") {
            QVERIFY(!tab.confirmDialog(&tab, "Write RAM", "Write x.srm onto the save RAM?"));
            q = answers().asked.value(0);
        } else {
            EmulatorMount emu({"--firmware", "309"});
            useDrives({&emu});
            FirmwareUpdateTab update;
            QTRY_VERIFY_WITH_TIMEOUT(update.lookout()->found(), 10000);
            update.push_update();
            QVERIFY(!update.worker()->isRunning());
            QVERIFY(lastAsked("Update Firmware"));
            q = *lastAsked("Update Firmware");
            QVERIFY2(q.text.contains("GEN_PCB02_FW309") && q.text.contains("GEN_PCB02_FW310"),
                     qPrintable(q.text));
            QVERIFY2(q.details.contains("unplug"), qPrintable(q.details));
        }
        QCOMPARE(q.answers.size(), 2);
        QCOMPARE(q.answers[q.defaultAnswer].role, QMessageBox::NoRole);
        QCOMPARE(q.escapeAnswer, q.defaultAnswer);
        std::unique_ptr<QMessageBox> box(questionBox(&tab, q));
        QVERIFY(box->defaultButton());
        QCOMPARE(box->defaultButton()->text(), q.answers[q.defaultAnswer].text);
        QCOMPARE(box->escapeButton()->text(), q.answers[q.defaultAnswer].text);
        QCOMPARE(box->buttonRole(box->defaultButton()), QMessageBox::NoRole);
    }

    // A question about a job that has ended meanwhile is taken back, with
    // its Escape answer (the safe one).
    void aQuestionIsWithdrawnWhenItsJobEnds() {
        setAnswerer(nullptr);
        Question q = Question::yesNo("Cancel", "Cancel it?", "&Stop Writing", "&Keep Writing");
        QTimer::singleShot(300, [] {
            QVERIFY(QApplication::activeModalWidget());
            withdrawQuestion();
        });
        const int answer = ask(nullptr, q);
        answerInTests();
        QCOMPARE(answer, q.escapeAnswer);
        QVERIFY(!QApplication::activeModalWidget());
    }

    // The update's button says when there is nothing to update, and then
    // no question is asked.
    void theUpdateButtonSaysWhenTheFirmwareIsCurrent() {
        EmulatorMount emu({"--firmware", "310"});
        useDrives({&emu});
        FirmwareUpdateTab update;
        QTRY_COMPARE_WITH_TIMEOUT(update.updateButtonWidget()->text(),
                                  QString("Update Firmware (already current)"), 10000);
        QSignalSpy done(update.worker(), &UpdateThread::error);
        update.push_update();
        QVERIFY(done.wait(30000));
        QVERIFY(answers().asked.isEmpty());
        QVERIFY(update.consoleWidget()->toPlainText().contains("Device not need update firmware."));
    }

    // Cancel on a slow dumper: the bar and the line beside it say at once
    // that the job is stopping; the bar said "Starting..." with the bytes
    // before the first block.
    void cancelShowsAtOnceThatItStops() {
        TempDir dir;
        RomSpec spec;
        spec.size = 0x400000;
        EmulatorMount emu(cartridge(dir, "cart.md", spec, {"--throttle", "200"}));
        useDrives({&emu});
        MainTab tab;
        tab.settingsPanel()->setRomSize(0x400000);
        tab.saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            return QString::fromStdString(dir.file("out.md"));
        };
        tab.push_read_rom();
        QCOMPARE(tab.progressBar()->format(), QString("Starting... 0 / 4096 KB"));
        QTRY_VERIFY_WITH_TIMEOUT(tab.progressBar()->value() > 0, 20000);
        tab.push_cancel();
        QCOMPARE(tab.progressBar()->format(), QString("Stopping..."));
        QCOMPARE(tab.outcomeLabel()->text(), QString("Stopping..."));
        QVERIFY(answers().asked.isEmpty()); // a dump is stopped without a question
        waitForJob(tab);
        QVERIFY(text(tab).endsWith("Canceled.\n>Operation failure."));
        QVERIFY2(tab.outcomeLabel()->text().startsWith("Failed"),
                 qPrintable(tab.outcomeLabel()->text()));
    }

    // Cancel during a save write asks as closing does: No lets the write
    // finish; yes stops it, and the job says what the save RAM holds.
    void cancelDuringASaveWriteAsks_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("Enter: keep writing") << -1;
        QTest::newRow("stop writing") << 0;
    }
    void cancelDuringASaveWriteAsks() {
        QFETCH(int, answer);
        TempDir dir;
        RomSpec spec;
        spec.saveRam = true;
        spec.saveRamEnd = 0x203FFF; // 16 K: a write of a few seconds on a slow dumper
        writeFile(dir.file("old.srm"), pseudoRandomBytes(0x4000, 7));
        EmulatorMount emu(
            cartridge(dir, "cart.md", spec, {"--save", dir.file("old.srm"), "--throttle", "100"}));
        useDrives({&emu});
        MainTab tab;
        QSignalSpy done(tab.infoWorker(), &InfoThread::done);
        tab.push_info();
        QVERIFY(done.count() > 0 || done.wait(30000));
        QTRY_VERIFY(!tab.isRunning());
        writeFile(dir.file("new.srm"), pseudoRandomBytes(0x4000, 8));
        tab.openFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            return QString::fromStdString(dir.file("new.srm"));
        };
        tab.confirmDialog = [](QWidget*, const QString&, const QString&) { return true; };
        tab.push_write_ram();
        QVERIFY(tab.isRunning());
        // The save is kept first (read twice): Cancel comes once it writes.
        QTRY_VERIFY_WITH_TIMEOUT(text(tab).contains("Start write save..."), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(tab.progressBar()->value() > 0, 20000);
        answers().rule = [&](const Question& q) { return answer >= 0 ? answer : q.defaultAnswer; };
        tab.push_cancel();
        const Question* q = lastAsked("Cancel");
        QVERIFY(q);
        QVERIFY(q->text.contains("partly written"));
        waitForJob(tab);
        if (answer < 0)
            QVERIFY2(text(tab).endsWith(">Success!"), qPrintable(text(tab).right(400)));
        else
            QVERIFY2(text(tab).endsWith(">Operation failure.") &&
                         text(tab).contains("The save RAM may now be partly written"),
                     qPrintable(text(tab).right(400)));
    }

    // Two dumpers: the chooser shows on the dumper line; the jobs go to the
    // one chosen, and Info runs on it when it is chosen.
    void theDumperChooser() {
        TempDir dir;
        RomSpec one, two;
        one.size = 0x100000;
        two.size = 0x80000;
        two.seed = 9;
        EmulatorMount a(cartridge(dir, "one.md", one, {"--label", "ONE"}));
        EmulatorMount b(cartridge(dir, "two.md", two, {"--label", "TWO"}));
        useDrives({&a, &b});
        Window w;
        DumperChooser* chooser = w.dialog.dumperChooser();
        QTRY_VERIFY_WITH_TIMEOUT(chooser->isVisible() && chooser->count() == 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(infoRanOn(*w.tab, "ONE"), 15000);
        QVERIFY(chooser->itemText(0).startsWith("ONE (GEN_PCB02_FW310) at "));
        QVERIFY(chooser->itemText(1).startsWith("TWO (GEN_PCB02_FW310) at "));
        QVERIFY(chooser->chooseFolder(QString::fromStdString(b.dir())));
        QTRY_VERIFY_WITH_TIMEOUT(infoRanOn(*w.tab, "TWO"), 15000);
        QVERIFY(w.dialog.statusLine()->text().startsWith("Dumper: TWO"));
        QCOMPARE(w.tab->settingsPanel()->getRomSize(), 0x80000);
        w.tab->saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            return QString::fromStdString(dir.file("out.md"));
        };
        w.tab->push_read_rom();
        waitForJob(*w.tab);
        QCOMPARE(readFile(dir.file("out.md")), readFile(dir.file("two.md")));
        // One dumper left: the chooser goes.
        a.unmount();
        useDrives({&b});
        QTRY_VERIFY_WITH_TIMEOUT(!chooser->isVisible(), 10000);
    }

    // Backup: the core's job into the folder chosen, the ROM, the save and
    // the report; the folder of the new files opens from beside the bar.
    void backupThroughTheCoreJob() {
        TempDir dir, into;
        RomSpec spec;
        spec.saveRam = true;
        const std::vector<uint8_t> save = pseudoRandomBytes(0x10000, 4);
        writeFile(dir.file("cart.srm"), save);
        EmulatorMount emu(cartridge(dir, "cart.md", spec, {"--save", dir.file("cart.srm")}));
        useDrives({&emu});
        MainTab tab;
        const QString folder = QString::fromStdString(into.path()) + "/set";
        QString caption;
        tab.folderDialog = [&](QWidget*, const QString& c, const QString&) {
            caption = c;
            return folder;
        };
        QStringList shown;
        tab.showFolder = [&](const QString& f) { shown << f; };
        tab.push_backup();
        waitForJob(tab);
        QVERIFY2(text(tab).endsWith(">Success!"), qPrintable(text(tab).right(600)));
        const QString base = folder + "/RODUVO TEST CARTRIDGE";
        QCOMPARE(readFile((base + ".md").toStdString()), readFile(dir.file("cart.md")));
        QCOMPARE(readFile((base + ".srm").toStdString()), save);
        QVERIFY(QFile::exists(base + ".txt"));
        QVERIFY(tab.openFolderButton()->isVisibleTo(&tab));
        tab.openFolderButton()->click();
        QCOMPARE(shown, QStringList{QFileInfo(folder).absoluteFilePath()});
        QCOMPARE(tab.outcomeLabel()->text(), QString("Verdict: good"));
    }

    // Restore: the saves kept before a write, newest first, and the one
    // chosen written back by the core's save write, its own backup first.
    void restoreAKeptSave() {
        TempDir dir;
        RomSpec spec;
        spec.saveRam = true;
        const std::vector<uint8_t> old = pseudoRandomBytes(0x10000, 11);
        writeFile(dir.file("old.srm"), old);
        EmulatorMount emu(
            cartridge(dir, "cart.md", spec,
                      {"--save", dir.file("old.srm"), "--save-out", dir.file("after.srm")}));
        useDrives({&emu});
        QDir(saveBackupFolder()).removeRecursively();
        MainTab tab;
        QSignalSpy done(tab.infoWorker(), &InfoThread::done);
        tab.push_info();
        QVERIFY(done.count() > 0 || done.wait(30000));
        QTRY_VERIFY(!tab.isRunning());
        // A write, which keeps the save that was there.
        writeFile(dir.file("new.srm"), pseudoRandomBytes(0x10000, 12));
        tab.openFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            return QString::fromStdString(dir.file("new.srm"));
        };
        answers().rule = [](const Question& q) {
            return q.title == "Write RAM" ? 0 : q.defaultAnswer;
        };
        tab.push_write_ram();
        waitForJob(tab);
        QVERIFY2(text(tab).endsWith(">Success!"), qPrintable(text(tab).right(400)));
        const QFileInfoList kept = RestoreDialog::keptSaves(saveBackupFolder());
        QCOMPARE(kept.size(), 1);
        QCOMPARE(readFile(kept[0].absoluteFilePath().toStdString()), old);
        {
            RestoreDialog dialog;
            QCOMPARE(dialog.list()->count(), 1);
            QVERIFY(dialog.list()->item(0)->text().startsWith("RODUVO TEST CARTRIDGE "));
            QVERIFY(dialog.chosenFile().isEmpty());
        }
        // Put back: asked, No by default...
        tab.restoreChooser = [&](QWidget*) { return kept[0].absoluteFilePath(); };
        answers().rule = nullptr;
        tab.push_restore();
        QVERIFY(!tab.isRunning());
        const Question* q = lastAsked("Restore");
        QVERIFY(q);
        QCOMPARE(q->answers[q->defaultAnswer].role, QMessageBox::NoRole);
        QVERIFY2(!q->text.contains("another cartridge"), qPrintable(q->text));
        QCOMPARE(RestoreDialog::keptFrom(kept[0]), QString("RODUVO TEST CARTRIDGE"));
        // One kept from another cartridge is said so.
        const QString other =
            QDir(saveBackupFolder()).filePath("OTHER GAME 2026-12-31 235959 (2).srm");
        QVERIFY(QFile::copy(kept[0].absoluteFilePath(), other));
        QCOMPARE(RestoreDialog::keptFrom(QFileInfo(other)), QString("OTHER GAME"));
        tab.restoreChooser = [&](QWidget*) { return other; };
        tab.push_restore();
        QVERIFY2(
            lastAsked("Restore")->text.endsWith("It was kept from another cartridge: OTHER GAME."),
            qPrintable(lastAsked("Restore")->text));
        QVERIFY(QFile::remove(other));
        tab.restoreChooser = [&](QWidget*) { return kept[0].absoluteFilePath(); };
        // ... and written when the user says so, the save there kept first.
        answers().rule = [](const Question& q) {
            return q.title == "Restore" ? 0 : q.defaultAnswer;
        };
        tab.push_restore();
        waitForJob(tab);
        QVERIFY2(text(tab).endsWith(">Success!"), qPrintable(text(tab).right(400)));
        QCOMPARE(RestoreDialog::keptSaves(saveBackupFolder()).size(), 2);
        emu.unmount();
        QCOMPARE(readFile(dir.file("after.srm")), old);
    }

    // The DAT list: which files, how many entries; add copies a DAT into
    // the user's folder, remove takes the copy away again.
    void datAddAndRemove() {
        QDir(userDatFolder()).removeRecursively();
        TempDir dir;
        const QString source = QString::fromStdString(dir.file("mine.dat"));
        QFile dat(source);
        QVERIFY(dat.open(QIODevice::WriteOnly));
        dat.write(
            "<datafile><game name=\"A\"><rom name=\"a.md\" size=\"4\" crc=\"12345678\"/></game>"
            "<game name=\"B\"><rom name=\"b.md\" size=\"4\" crc=\"87654321\"/></game>"
            "</datafile>");
        dat.close();
        DatListDialog dialog;
        const int before = dialog.files().size();
        dialog.openDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            return QStringList{source};
        };
        auto* add = dialog.findChild<QPushButton*>();
        QVERIFY(add);
        QCOMPARE(add->text().remove('&'), QString("Add..."));
        add->click();
        const QString copy = QDir(userDatFolder()).filePath("mine.dat");
        QVERIFY(QFile::exists(copy));
        QVERIFY(QFile::exists(source));
        QCOMPARE(dialog.files().size(), before + 1);
        const int row = dialog.files().indexOf(copy);
        QVERIFY(row >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.counted(), 10000);
        QCOMPARE(dialog.table()->item(row, 2)->text(), QString("2"));
        QCOMPARE(dialog.table()->item(row, 1)->text(), QString("yours"));
        QVERIFY(defaultDatFiles().contains(copy));

        // Removing asks (No by default: nothing goes), then goes.
        dialog.table()->selectRow(row);
        QPushButton* remove = nullptr;
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->text().remove('&') == "Remove")
                remove = b;
        QVERIFY(remove && remove->isEnabled());
        remove->click();
        QVERIFY(QFile::exists(copy));
        answers().rule = [](const Question& q) {
            return q.title == "Remove DAT" ? 0 : q.defaultAnswer;
        };
        remove->click();
        QVERIFY(!QFile::exists(copy));
        QVERIFY(QFile::exists(source));
        QCOMPARE(dialog.files().size(), before);
        QVERIFY(!defaultDatFiles().contains(copy));
    }

    void theLogsMenuSavesAndClears() {
        MainTab tab;
        tab.info("a line of the log");
        auto* menu = tab.consoleWidget()->findChild<LogMenu*>();
        QVERIFY(menu);
        FirmwareUpdateTab update;
        QVERIFY(update.consoleWidget()->findChild<LogMenu*>());
        std::unique_ptr<QMenu> shown(menu->makeMenu());
        QStringList actions;
        for (QAction* a : shown->actions())
            actions << a->text().remove('&').section('\t', 0, 0);
        QVERIFY2(actions.contains("Save Log...") && actions.contains("Clear Log") &&
                     actions.contains("Copy"),
                 qPrintable(actions.join('|')));
        TempDir dir;
        const QString file = QString::fromStdString(dir.file("my.log"));
        menu->saveDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            return file;
        };
        menu->saveLog();
        const std::vector<uint8_t> saved = readFile(file.toStdString());
        QCOMPARE(QString::fromUtf8(reinterpret_cast<const char*>(saved.data()), int(saved.size())),
                 tab.consoleWidget()->toPlainText() + "\n");
        menu->clearLog();
        QVERIFY(tab.consoleWidget()->toPlainText().isEmpty());
        tab.info("after");
        QCOMPARE(tab.consoleWidget()->toPlainText(), QString("after"));
    }

    // The verdict stays beside the bar until the next job starts.
    void theVerdictStaysBesideTheBar() {
        TempDir dir;
        RomSpec spec;
        spec.size = 0x100000;
        EmulatorMount emu(cartridge(dir, "cart.md", spec, {"--throttle", "2000"}));
        useDrives({&emu});
        MainTab tab;
        tab.settingsPanel()->setRomSize(0x100000);
        tab.saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            return QString::fromStdString(dir.file("out.md"));
        };
        tab.push_read_rom();
        waitForJob(tab);
        QCOMPARE(tab.outcomeLabel()->text(), QString("Verdict: good"));
        QCOMPARE(tab.lastWrittenFile(), QString::fromStdString(dir.file("out.md")));
        QTest::qWait(200);
        QCOMPARE(tab.outcomeLabel()->text(), QString("Verdict: good"));
        tab.push_read_rom(); // the file is there: a second dump replaces it
        QVERIFY(tab.outcomeLabel()->text().isEmpty());
        QVERIFY(!tab.openFolderButton()->isVisibleTo(&tab));
        waitForJob(tab);
    }

    // A long job told on the desktop only while the window is not the
    // active one.
    void theNoteOfALongJob_data() {
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("told");
        QTest::newRow("short, inactive") << qint64(5000) << false << false;
        QTest::newRow("10 s exactly") << qint64(10000) << false << false;
        QTest::newRow("long, active") << qint64(11000) << true << false;
        QTest::newRow("long, inactive") << qint64(11000) << false << true;
    }
    void theNoteOfALongJob() {
        QFETCH(qint64, elapsed);
        QFETCH(bool, active);
        QFETCH(bool, told);
        QWidget window;
        JobNotifier notifier(&window);
        notifier.windowActive = [&] { return active; };
        QStringList notes;
        notifier.setSink([&](const QString& t, const QString& b) { notes << t + ": " + b; });
        QCOMPARE(notifier.jobEnded(elapsed, "Dump", "Done: Verdict: good"), told);
        QCOMPARE(notes, told ? QStringList{"Dump: Done: Verdict: good"} : QStringList{});
        // Without a sink, a desktop with no notifier loses only the note.
        notifier.setSink(nullptr);
        if (notifier.way() == JobNotifier::Way::None)
            QVERIFY(!notifier.jobEnded(elapsed, "Dump", "Done"));
    }

    // While a dialog is open (a dump's file dialog), a dumper that appears
    // waits for its Info: the command the dialog belongs to comes first.
    void infoOnPlugWaitsForAnOpenDialog() {
        TempDir dir;
        RomSpec spec;
        EmulatorMount emu(cartridge(dir, "cart.md", spec));
        MainTab tab;
        QDialog open(&tab);
        open.setModal(true);
        open.show();
        QVERIFY(QApplication::activeModalWidget());
        useDrives({&emu});
        QVERIFY(!tab.runInfoIfIdle());
        QVERIFY(!tab.isRunning());
        open.hide();
        QVERIFY(tab.runInfoIfIdle());
        QTRY_VERIFY_WITH_TIMEOUT(infoRanOn(tab, "MD_DUMPER"), 15000);
    }

    // F1 shows the manual page: in the build tree, the one made there.
    void f1ShowsTheManual() {
        QString source, problem;
        const QString page = HelpViewer::manualText(&source, &problem);
        QVERIFY2(!page.isEmpty(), qPrintable(problem));
        QVERIFY2(page.contains("RODUVO(1)") && page.contains("--version"),
                 qPrintable(page.left(300)));
        QVERIFY2(source.endsWith("dist/roduvo.1"), qPrintable(source));
        TabDialog d;
        d.setWindowFlags(Qt::Window);
        d.show();
        QVERIFY(QTest::qWaitForWindowActive(&d));
        QTest::keyClick(&d, Qt::Key_F1);
        auto* viewer = d.findChild<HelpViewer*>();
        QVERIFY(viewer);
        QTRY_VERIFY(viewer->isVisible());
        QVERIFY(viewer->browser()->toPlainText().contains("RODUVO(1)"));
    }

    // Ctrl+Q closes the window as closing does: without a job, at once.
    void ctrlQCloses() {
        TabDialog d;
        d.setWindowFlags(Qt::Window);
        d.show();
        QVERIFY(QTest::qWaitForWindowActive(&d));
        QTest::keyClick(&d, Qt::Key_Q, Qt::ControlModifier);
        QTRY_VERIFY(!d.isVisible());
    }

    // Every command button of the MD tab has a mnemonic of its own; the
    // labels are the long-standing ones with it.
    void theCommandsHaveMnemonics() {
        MainTab tab;
        QSet<int> keys;
        QStringList labels;
        for (QPushButton* b : tab.findChildren<QPushButton*>()) {
            if (b->text() == "Cancel")
                continue;
            const QKeySequence key = QKeySequence::mnemonic(b->text());
            QVERIFY2(!key.isEmpty(), qPrintable(b->text()));
            QVERIFY2(!keys.contains(key[0]), qPrintable(b->text()));
            keys.insert(key[0]);
            labels << b->text().remove('&');
        }
        for (const char* label : {"Info", "Dump", "FLASH", "Read RAM", "Write RAM"})
            QVERIFY2(labels.contains(label), label);
    }

    // roduvo --help and --version print and end, without a display.
    void helpAndVersion_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("starts");
        QTest::newRow("--help") << "--help"
                                << "Usage: roduvo ";
        QTest::newRow("-h") << "-h"
                            << "Usage: roduvo ";
        QTest::newRow("--version") << "--version"
                                   << "roduvo 3.0\nbuilt-in firmware: GEN_PCB02_FW310\n";
    }
    void helpAndVersion() {
        QFETCH(QString, option);
        QFETCH(QString, starts);
        QProcess roduvo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        roduvo.setProcessEnvironment(env);
        roduvo.start(QString::fromStdString(program("roduvo")), {option});
        QVERIFY(roduvo.waitForFinished(10000));
        QCOMPARE(roduvo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(roduvo.exitCode(), 0);
        const QString out = QString::fromUtf8(roduvo.readAllStandardOutput());
        QVERIFY2(out.startsWith(starts), qPrintable(out));
        QVERIFY(roduvo.readAllStandardError().isEmpty());
    }

    void cleanupTestCase() { qunsetenv("RODUVO_DRIVES"); }
};

QTEST_MAIN(TestWindowJobs)
#include "test_window_jobs.moc"
