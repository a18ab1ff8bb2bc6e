// The FLASH button offscreen, against an emulated flash cartridge: the
// question before the first write (the real dialog: No by default, naming
// the chip and the file), a write the user said yes to, Cancel and closing
// while sectors are written (both ask, No by default), and Info's "Flash:"
// line.
#include "core/famicom_thread.h"
#include "core/info_thread.h"
#include "test_support.h"
#include "tools/rom_image/rom_image.h"
#include "ui/console.h"
#include "ui/main_tab.h"
#include "ui/question.h"
#include "ui/tab_dialog.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <memory>

using namespace testsupport;

namespace {

QPushButton* button(QWidget& tab, const QString& label) {
    for (QPushButton* b : tab.findChildren<QPushButton*>())
        if (b->text().remove(QLatin1Char('&')) == label)
            return b;
    return nullptr;
}

std::string text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

bool writesFlash(const std::string& log) {
    return log.find(" erase 0x") != std::string::npos ||
           log.find("program 0x") != std::string::npos;
}

// What a question box showed, and how it was answered.
struct Asked {
    QString text;
    bool noIsDefault = false;
    bool seen = false;
};

// Answers the next modal question box by its default button (the Return
// key), noting what it said.
void answerByDefault(Asked* asked) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, asked] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll->stop();
        poll->deleteLater();
        asked->seen = true;
        asked->text = box->text();
        asked->noIsDefault =
            box->defaultButton() && box->defaultButton()->text().remove('&') == "No";
        QTest::keyClick(box, Qt::Key_Return);
    });
    poll->start(20);
}

} // namespace

class TestFlashTab : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDir> home;

    // roduvo-emu with a flash chip holding old.md, and the tab's drive.
    std::unique_ptr<EmulatorMount> mount(const TempDir& dir, const std::string& chip,
                                         const std::vector<uint8_t>& old,
                                         std::vector<std::string> extra = {}) {
        writeFile(dir.file("old.md"), old);
        std::vector<std::string> options = {"--flash",
                                            chip,
                                            "--rom",
                                            dir.file("old.md"),
                                            "--rom-out",
                                            dir.file("out.md"),
                                            "--log",
                                            dir.file("emu.log"),
                                            "--flash-time-scale",
                                            "0.001"};
        options.insert(options.end(), extra.begin(), extra.end());
        auto emu = std::make_unique<EmulatorMount>(options);
        qputenv("RODUVO_DRIVES", emu->dir().c_str());
        return emu;
    }
    void chooseFile(MainTab& tab, const std::string& file) {
        tab.openFileDialog = [file](QWidget*, const QString&, const QString&, const QString&) {
            return QString::fromStdString(file);
        };
    }
    void waitForJob(MainTab& tab) {
        QTRY_VERIFY_WITH_TIMEOUT(!tab.worker()->isRunning() && !tab.isRunning(), 120000);
    }

  private slots:
    void initTestCase() {
        // The kept contents and the remembered folder go to folders of the
        // test's own.
        home = std::make_unique<TempDir>();
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home->file("data")));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(home->file("config")));
    }
    void cleanupTestCase() { qunsetenv("RODUVO_DRIVES"); }

    // The real question: it names the chip and the file, and No is its
    // default, so Return writes nothing.
    void theQuestionDefaultsToNo() {
        TempDir dir;
        const std::vector<uint8_t> old = pseudoRandomBytes(0x400000, 3);
        auto emu = mount(dir, "s29gl064n", old);
        writeFile(dir.file("game.md"), pseudoRandomBytes(0x20000, 4));
        MainTab tab;
        chooseFile(tab, dir.file("game.md"));
        Asked asked;
        answerByDefault(&asked);
        tab.push_write_flash();
        waitForJob(tab);
        QVERIFY(asked.seen);
        QVERIFY2(asked.noIsDefault, qPrintable(asked.text));
        QVERIFY2(asked.text.startsWith("Write game.md onto the flash cartridge (S29GL064N "
                                       "(uniform))? 2 of its 2 sectors are erased or programmed"),
                 qPrintable(asked.text));
        const QString console = tab.consoleWidget()->toPlainText().trimmed();
        QVERIFY2(console.contains("The flash was not written: the write was declined. What it "
                                  "holds is kept in ") &&
                     console.endsWith(">Operation failure."),
                 qPrintable(console));
        QVERIFY(!writesFlash(text(readFile(dir.file("emu.log")))));
        emu->unmount();
        QVERIFY(readFile(dir.file("out.md")) == old);
    }

    // Yes writes it; Cancel while sectors are written asks first (No goes
    // on), and a stop then comes between two sectors, saying which are new.
    void cancelDuringTheWriteAsks() {
        TempDir dir;
        const std::vector<uint8_t> old = pseudoRandomBytes(0x400000, 5);
        // 8 KB sectors, each a second or so at this pace.
        auto emu = mount(dir, "mx29lv640", old, {"--throttle", "6000"});
        const std::vector<uint8_t> rom = pseudoRandomBytes(0x10000, 6);
        writeFile(dir.file("game.md"), rom);
        MainTab tab;
        chooseFile(tab, dir.file("game.md"));
        // Every question answered here: the first answer is Write, or Stop
        // Writing.
        QStringList questions;
        bool stop = false;
        struct Restore {
            ~Restore() { setAnswerer({}); }
        } restore;
        setAnswerer([&](const Question& question) {
            questions << question.text;
            return questions.size() == 1 || stop ? 0 : 1;
        });
        tab.push_write_flash();
        QTRY_VERIFY_WITH_TIMEOUT(tab.worker()->writing(), 30000);
        button(tab, "Cancel")->click();
        QCOMPARE(questions.size(), 2);
        QVERIFY2(questions[1].startsWith("A ROM is being written to the flash cartridge"),
                 qPrintable(questions[1]));
        QTest::qWait(300);
        QVERIFY(tab.worker()->isRunning());
        QVERIFY(tab.worker()->cancelRequested.load() == 0);
        stop = true;
        button(tab, "Cancel")->click();
        waitForJob(tab);
        const QString console = tab.consoleWidget()->toPlainText().trimmed();
        QVERIFY2(
            console.contains(QRegularExpression(
                "Stopped before sector [1-7] at 0x[0-9A-F]{6}\\. Sectors new: sectors? [0-9-]+ "
                "\\([^)]*\\); old: ")),
            qPrintable(console));
        QVERIFY(console.endsWith(">Operation failure."));
    }

    // Closing the window while sectors are written asks the same (the
    // question says so); No leaves the write going.
    void closingDuringTheWriteAsks() {
        TempDir dir;
        auto emu = mount(dir, "mx29lv640", pseudoRandomBytes(0x400000, 7), {"--throttle", "6000"});
        writeFile(dir.file("game.md"), pseudoRandomBytes(0x10000, 8));
        TabDialog window;
        MainTab* tab = window.mainTab();
        chooseFile(*tab, dir.file("game.md"));
        tab->confirmDialog = [](QWidget*, const QString&, const QString&) { return true; };
        QStringList asked;
        window.confirmQuit = [&](QWidget*, const QString&, const QString& question) {
            asked << question;
            return asked.size() > 1;
        };
        window.show();
        tab->push_write_flash();
        QTRY_VERIFY_WITH_TIMEOUT(tab->worker()->writing(), 30000);
        window.close();
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked[0].startsWith("A ROM is being written to the flash cartridge"),
                 qPrintable(asked[0]));
        QVERIFY(window.isVisible());
        QVERIFY(tab->worker()->isRunning());
        QSignalSpy done(tab->worker(), &FamicomThread::error);
        window.close();
        QVERIFY(!window.isVisible());
        QVERIFY(done.count() > 0 || done.wait(60000));
        QCOMPARE(done.first().first().toInt(), 0);
    }

    // Info on a cartridge no list knows asks it for a flash chip, and says
    // it last.
    void infoSaysTheFlash() {
        TempDir dir;
        RomSpec spec;
        spec.size = 0x40000;
        spec.overseasTitle = spec.domesticTitle = "MY HOMEBREW";
        auto emu = mount(dir, "28f400", makeRom(spec));
        MainTab tab;
        QSignalSpy done(tab.infoWorker(), &InfoThread::done);
        tab.push_info();
        QVERIFY(done.count() > 0 || done.wait(30000));
        QTRY_VERIFY(!tab.isRunning());
        const QString console = tab.consoleWidget()->toPlainText().trimmed();
        QVERIFY2(console.endsWith("Save: none declared (header)\nFlash: 28F400 (bottom boot), 512 "
                                  "KB, 7 sectors, none protected"),
                 qPrintable(console));
    }

    // The Info a dumper's arrival starts by itself asks nothing of the
    // cartridge: no command cycle is sent unless the user asks for Info.
    void infoByItselfAsksNoFlash() {
        TempDir dir;
        RomSpec spec;
        spec.size = 0x40000;
        auto emu = mount(dir, "s29gl064n", makeRom(spec));
        MainTab tab;
        QSignalSpy done(tab.infoWorker(), &InfoThread::done);
        QVERIFY(tab.runInfoIfIdle());
        QVERIFY(done.count() > 0 || done.wait(30000));
        QTRY_VERIFY(!tab.isRunning());
        const QString console = tab.consoleWidget()->toPlainText();
        QVERIFY2(console.contains("Game: RODUVO TEST CARTRIDGE (header)") &&
                     !console.contains("Flash:"),
                 qPrintable(console));
        const std::string log = text(readFile(dir.file("emu.log")));
        QVERIFY2(log.find("FLASH autoselect") == std::string::npos, log.c_str());
    }
};

QTEST_MAIN(TestFlashTab)
#include "test_flash_tab.moc"
