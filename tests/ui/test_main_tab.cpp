// The MD tab offscreen: its states, its launch paths, and Info and dumps run
// against the emulated dumper.
#include "answers.h"
#include "scripts_beside.h"
#include "contrast.h"
#include "core/famicom_thread.h"
#include "core/info_thread.h"
#include "core/update_thread.h"
#include "device/device_link.h"
#include "test_support.h"
#include "tools/rom_image/rom_image.h"
#include "ui/console.h"
#include "ui/device_guard.h"
#include "ui/firmware_update_tab.h"
#include "ui/main_tab.h"
#include "ui/read_settings.h"
#include "ui/settings.h"

#include "ui/user_settings.h"
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QToolButton>
#include <QtTest>
#include <memory>
#include <sys/stat.h>

using namespace testsupport;

namespace {

QPushButton* button(MainTab& tab, const QString& label) {
    for (QPushButton* b : tab.findChildren<QPushButton*>())
        if (b->text().remove(QLatin1Char('&')) == label)
            return b;
    return nullptr;
}

const QStringList kCommands = {"Info", "Dump", "FLASH", "Read RAM", "Write RAM"};

bool commandsEnabled(MainTab& tab) {
    for (const QString& c : kCommands)
        if (!button(tab, c)->isEnabled())
            return false;
    return true;
}
bool commandsDisabled(MainTab& tab) {
    for (const QString& c : kCommands)
        if (button(tab, c)->isEnabled())
            return false;
    return true;
}

QStringList lines(MainTab& tab) {
    return tab.consoleWidget()->toPlainText().split('\n');
}

// The console's text after its three start-up messages.
QString afterStartup(MainTab& tab) {
    const QString all = tab.consoleWidget()->toPlainText();
    const QString marker = "Not all functions support all dumper device.";
    return all.mid(all.indexOf(marker) + marker.size()).trimmed();
}

int ruleCount(MainTab& tab) {
    int n = 0;
    for (QTextBlock b = tab.consoleWidget()->document()->begin(); b.isValid(); b = b.next())
        if (b.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
            ++n;
    return n;
}

// Read RAM's question when no save RAM is known: read anyway.
int readAnyway(const Question& q) {
    return q.title == QLatin1String("Read RAM") ? 0 : q.defaultAnswer;
}

QComboBox* box(MainTab& tab, int i) {
    return tab.settingsPanel()->findChildren<QComboBox*>()[i];
}

} // namespace

class TestMainTab : public QObject {
    Q_OBJECT
    QTemporaryDir config, data;

    QString mapperDir;

    void useDrives(const QString& folder) { qputenv("RODUVO_DRIVES", folder.toLocal8Bit()); }

    std::unique_ptr<EmulatorMount> mountCart(const RomSpec& spec, const TempDir& dir,
                                             std::vector<std::string> extra = {}) {
        writeFile(dir.file("cart.md"), makeRom(spec));
        std::vector<std::string> options = {"--rom", dir.file("cart.md")};
        options.insert(options.end(), extra.begin(), extra.end());
        auto emu = std::make_unique<EmulatorMount>(options);
        useDrives(QString::fromStdString(emu->dir()));
        return emu;
    }

    void waitForJob(MainTab& tab) {
        QTRY_VERIFY_WITH_TIMEOUT(!tab.worker()->isRunning() && commandsEnabled(tab), 60000);
    }

    // Info runs on its thread; its report is complete when it is done.
    void runInfo(MainTab& tab) {
        QSignalSpy done(tab.infoWorker(), &InfoThread::done);
        tab.push_info();
        QVERIFY(commandsDisabled(tab));
        QVERIFY(done.count() > 0 || done.wait(30000)); // it may be over already
        QTRY_VERIFY_WITH_TIMEOUT(commandsEnabled(tab), 10000);
    }

  private slots:
    void init() {
        answers().rule = updateYes;
        answers().asked.clear();
    }

    void initTestCase() {
        answerInTests();
        // The folder the dialogs remember goes to settings of the test's own.
        QStandardPaths::setTestModeEnabled(true);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        UserSettings().clear();
        // The tab looks for its scripts beside the program: here, the tests.
        mapperDir = putScriptsBesideTests({"normal.nut", "ssf2.nut", "homebrew.nut"});
        QVERIFY(!mapperDir.isEmpty());
    }

    void initialState() {
        MainTab tab;
        QVERIFY(commandsEnabled(tab));
        QVERIFY(!button(tab, "Cancel")->isEnabled());
        QCOMPARE(tab.progressBar()->minimum(), 0);
        QCOMPARE(tab.progressBar()->maximum(), 1);
        QCOMPARE(tab.progressBar()->value(), 0);
        QCOMPARE(lines(tab).value(0), QString("Yarik Driver Series for MD 3.0 started."));
        QCOMPARE(lines(tab).value(1), QString("Not all functions support all dumper device."));
        QCOMPARE(button(tab, "Info")->toolTip(), QString("Show cartridge information!"));
        QCOMPARE(button(tab, "Dump")->toolTip(), QString("Dump ROM from cartridge!"));
        QCOMPARE(button(tab, "FLASH")->toolTip(), QString("Flash ROM to a writeable cartridge!"));
        QCOMPARE(button(tab, "Read RAM")->toolTip(), QString("Read SRAM from cartridge!"));
        QCOMPARE(button(tab, "Write RAM")->toolTip(), QString("Write SRAM to cartridge!"));
        QVERIFY(button(tab, "Cancel")->toolTip().isEmpty());
    }

    void focusFollowsCreationOrder() {
        MainTab tab;
        QList<QWidget*> chain;
        QWidget* w = tab.settingsPanel();
        for (int i = 0; i < 40 && chain.size() < 6; ++i) {
            w = w->nextInFocusChain();
            if (auto* b = qobject_cast<QPushButton*>(w))
                chain << b;
            else if (qobject_cast<QProgressBar*>(w))
                chain << w;
        }
        QCOMPARE(chain.value(0), static_cast<QWidget*>(tab.progressBar()));
        QCOMPARE(qobject_cast<QPushButton*>(chain.value(1))->text(), QString("Cancel"));
        QStringList order;
        for (int i = 2; i < chain.size(); ++i)
            order << qobject_cast<QPushButton*>(chain[i])->text().remove('&');
        QCOMPARE(order, QStringList({"Info", "Dump", "FLASH", "Read RAM"}));
    }

    // FLASH asks for its ROM file; a cancelled dialog does nothing (the
    // flash write itself is tests/ui/test_flash_tab.cpp's).
    void flashWithoutAFileDoesNothing() {
        MainTab tab;
        const QString before = afterStartup(tab);
        QStringList captions;
        tab.openFileDialog = [&](QWidget*, const QString& caption, const QString&, const QString&) {
            captions << caption;
            return QString();
        };
        tab.push_write_flash();
        QCOMPARE(captions, QStringList{"Flash ROM from..."});
        QCOMPARE(afterStartup(tab), before);
        QCOMPARE(ruleCount(tab), 0);
        QVERIFY(commandsEnabled(tab));
    }

    void missingScript() {
        QFile::rename(mapperDir + "/homebrew.nut", mapperDir + "/homebrew.away");
        MainTab tab;
        int dialogs = 0;
        tab.saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            ++dialogs;
            return QString("/tmp/never.md");
        };
        tab.settingsPanel()->setMMCType(2);
        tab.push_read_rom();
        QFile::rename(mapperDir + "/homebrew.away", mapperDir + "/homebrew.nut");
        QCOMPARE(dialogs, 0);
        QCOMPARE(afterStartup(tab), "Not exists script file :\n" + mapperDir + "/homebrew.nut");
        QCOMPARE(ruleCount(tab), 1);
        QVERIFY(commandsEnabled(tab));
        QVERIFY(!tab.worker()->isRunning());
    }

    void cancelledDialogDoesNothing() {
        MainTab tab;
        QString caption, dir, filter;
        tab.saveFileDialog = [&](QWidget*, const QString& c, const QString& d, const QString& f) {
            caption = c;
            dir = d;
            filter = f;
            return QString();
        };
        const QString before = tab.consoleWidget()->toPlainText();
        answers().rule = readAnyway; // no Info has said what it saves to
        tab.push_read_ram();
        QCOMPARE(caption, QString("Read ROM to..."));
        QCOMPARE(dir, QString("."));
        // The save RAM's file first, as it always was; the packed one second.
        QCOMPARE(filter.split(";;").value(0), QString("MD Save (*.srm)"));
        QCOMPARE(tab.consoleWidget()->toPlainText(), before);
        QVERIFY(commandsEnabled(tab));
    }

    void launchFillsTheJobAndSwitchesStates() {
        TempDir empty;
        useDrives(QString::fromStdString(empty.path()));
        MainTab tab;
        const QString file = QString::fromUtf8("/tmp/\u00e9t\u00e9 \u30b2\u30fc\u30e0.md");
        QString filter;
        tab.saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString& f) {
            filter = f;
            return file;
        };
        Settings* s = tab.settingsPanel();
        s->setMMCType(1);
        s->setRomSize(0x500000);
        box(tab, 3)->setCurrentIndex(1);
        emit box(tab, 3)->activated(1);
        s->findChild<QCheckBox*>()->setChecked(true);

        tab.push_read_rom();
        FamicomThread* w = tab.worker();
        QCOMPARE(filter, QString("MD Rom (*.md)"));
        QCOMPARE(w->outputPath, file);
        QCOMPARE(w->scriptPath, mapperDir + "/ssf2.nut");
        QCOMPARE(w->operation, 0);
        QCOMPARE(w->mapperType, 1);
        QCOMPARE(w->romSize, 0x500000u);
        QCOMPARE(w->saveSize, 0x8000u);
        QCOMPARE(w->verifyAfterWrite, true);
        QVERIFY(commandsDisabled(tab));
        QVERIFY(button(tab, "Cancel")->isEnabled());
        QVERIFY(afterStartup(tab).endsWith("Reading data from ROM to file:\n" + file));

        // No dumper: the job fails and the tab comes back to Idle.
        waitForJob(tab);
        QVERIFY(afterStartup(tab).endsWith("Reading data from ROM to file:\n" + file +
                                           "\nCan not found device.\n>Operation failure."));
        QCOMPARE(ruleCount(tab), 1);
        QVERIFY(!button(tab, "Cancel")->isEnabled());
        QCOMPARE(tab.progressBar()->maximum(), 1);
        QCOMPARE(tab.progressBar()->value(), 0);

        // A save dump launches with operation 2.
        answers().rule = readAnyway;
        tab.push_read_ram();
        QCOMPARE(w->operation, 2);
        waitForJob(tab);
        qunsetenv("RODUVO_DRIVES");
    }

    void printErrorEndsEveryJob_data() {
        QTest::addColumn<int>("err");
        QTest::addColumn<QString>("status");
        QTest::newRow("failure") << 0 << ">Operation failure.";
        QTest::newRow("success") << 1 << ">Success!";
        QTest::newRow("other") << 7 << "";
    }
    void printErrorEndsEveryJob() {
        QFETCH(int, err);
        QFETCH(QString, status);
        MainTab tab;
        tab.setEnabledButtons(false);
        tab.setProgress(10, 20);
        const QString before = afterStartup(tab);
        tab.print_error(err);
        QCOMPARE(afterStartup(tab), (before + "\n" + status).trimmed());
        QCOMPARE(ruleCount(tab), 1);
        QVERIFY(commandsEnabled(tab));
        QVERIFY(!button(tab, "Cancel")->isEnabled());
        QCOMPARE(tab.progressBar()->maximum(), 1);
        QCOMPARE(tab.progressBar()->value(), 0);
    }

    // A ROM dump's verdict stands out, bold on a colour of its own, and the
    // report's hints follow it; every other line is printed as it came.
    void theVerdictStandsOut_data() {
        QTest::addColumn<QStringList>("report");
        QTest::addColumn<QStringList>("shown");
        const QStringList head = {"Header checksum: OK (D307)", "CRC32: 1A2B3C4D",
                                  "SHA-1: 0123456789abcdef0123456789abcdef01234567"};
        QTest::newRow("verified") << head + QStringList{"DAT match: Game <World>",
                                                        "Verdict: verified (md.dat)"}
                                  << head + QStringList{"DAT match: Game <World>",
                                                        "Verdict: verified (md.dat)"};
        QTest::newRow("good, with a note")
            << head + QStringList{"Note: the checksum confirms 512 KB.", "Verdict: good"}
            << head + QStringList{"Note: the checksum confirms 512 KB.", "Verdict: good"};
        QTest::newRow("good, with a hint")
            << head + QStringList{"Hint: the DAT lists this cartridge as X", "Verdict: good"}
            << head + QStringList{"Verdict: good", "Hint: the DAT lists this cartridge as X"};
        QTest::newRow("suspect, two hints")
            << head + QStringList{"Hint: the header gives a ROM size of 1024 KB",
                                  "Hint: the image repeats after 1024KB", "Verdict: suspect"}
            << head + QStringList{"Verdict: suspect",
                                  "Hint: the header gives a ROM size of 1024 KB",
                                  "Hint: the image repeats after 1024KB"};
        QTest::newRow("a hint before another line")
            << QStringList{"Hint: first", "Note: second", "Hint: third", "Verdict: suspect"}
            << QStringList{"Hint: first", "Note: second", "Verdict: suspect", "Hint: third"};
        QTest::newRow("a save's hint, no verdict")
            << QStringList{"CRC32: FFFFFFFF", "Hint: every byte of the save is 0xFF"}
            << QStringList{"CRC32: FFFFFFFF", "Hint: every byte of the save is 0xFF"};
        QTest::newRow("verdict words inside a line")
            << QStringList{"Title: Verdict: suspect", "Verdict: suspect!"}
            << QStringList{"Title: Verdict: suspect", "Verdict: suspect!"};
    }
    void theVerdictStandsOut() {
        QFETCH(QStringList, report);
        QFETCH(QStringList, shown);
        MainTab tab;
        const QString before = afterStartup(tab);
        tab.setEnabledButtons(false);
        for (const QString& line : report)
            tab.info(line);
        tab.print_error(1);
        QCOMPARE(afterStartup(tab), (before + "\n" + shown.join('\n') + "\n>Success!").trimmed());

        const QColor base = tab.consoleWidget()->palette().color(QPalette::Base);
        int verdicts = 0;
        for (QTextBlock b = tab.consoleWidget()->document()->begin(); b.isValid(); b = b.next()) {
            if (b.text().isEmpty())
                continue;
            const QTextCharFormat format = b.begin().fragment().charFormat();
            const QColor back = format.background().color();
            if (b.text() == "Verdict: suspect" || b.text() == "Verdict: good" ||
                b.text().startsWith("Verdict: verified")) {
                ++verdicts;
                QCOMPARE(format.fontWeight(), int(QFont::Bold));
                QVERIFY(contrast(format.foreground().color(), back) >= 4.5);
                QVERIFY(contrast(back, base) >= 3);
                if (b.text() == "Verdict: suspect")
                    QVERIFY2(back.red() > 2 * back.green(), qPrintable(back.name()));
                else
                    QVERIFY2(back.green() > 2 * back.red(), qPrintable(back.name()));
            } else {
                QVERIFY2(format.fontWeight() != int(QFont::Bold), qPrintable(b.text()));
                QVERIFY2(!format.hasProperty(QTextFormat::BackgroundBrush), qPrintable(b.text()));
            }
        }
        QCOMPARE(verdicts,
                 shown.filter(QRegularExpression("^Verdict: [a-z]+( \\(.+\\))?$")).size());
    }

    void progressOutsideTheRangeIsIgnored() {
        MainTab tab;
        tab.setProgress(5, 10);
        tab.setProgress(11, 10);
        QCOMPARE(tab.progressBar()->value(), 5);
    }

    // Info through the emulated dumper: the report and the presets.
    void info_data() {
        QTest::addColumn<quint32>("size");
        QTest::addColumn<bool>("forceKey");
        QTest::addColumn<quint32>("key");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("sizeLine");
        QTest::addColumn<QString>("romBox");
        QTest::addColumn<QString>("mmcBox");
        QTest::newRow("game table")
            << 0x200000u << true << 0x9FD07B6Au << "Sonic & Knuckles (World)"
            << "Size: 2048KB"
            << "16 Mbit"
            << "NORMAL";
        QTest::newRow("game table 40 Mbit")
            << 0x500000u << true << 0x9EFC4EA0u
            << "Super Street Fighter II - The New Challengers (Euro)"
            << "Size: 5120KB"
            << "40 Mbit"
            << "SSF2";
        QTest::newRow("32X table")
            << 0x400000u << true << 0xF20620BEu << "Doom (Europe) (Beta) (1994-10-02)"
            << "Size: 4096KB"
            << "32 Mbit"
            << "NORMAL";
        QTest::newRow("header, 40 Mbit") << 0x500000u << false << 0u << "SEGA MEGA DRIVE "
                                         << "Size: 5120KB"
                                         << "40 Mbit"
                                         << "SSF2";
        QTest::newRow("header, unlisted size") << 0x380000u << false << 0u << "SEGA MEGA DRIVE "
                                               << "Size: 3584KB"
                                               << "1 Mbit"
                                               << "NORMAL";
    }
    void info() {
        QFETCH(quint32, size);
        QFETCH(bool, forceKey);
        QFETCH(quint32, key);
        QFETCH(QString, title);
        QFETCH(QString, sizeLine);
        QFETCH(QString, romBox);
        QFETCH(QString, mmcBox);
        TempDir dir;
        RomSpec spec;
        spec.size = size;
        spec.forceKey = forceKey;
        spec.key = key;
        spec.maker = "(C)SEGA 1994.OCT";
        auto emu = mountCart(spec, dir, {"--label", "MY_DUMPER"});
        MainTab tab;
        tab.settingsPanel()->setMMCType(2); // Info overrides the user's board
        runInfo(tab);
        const QString text = afterStartup(tab);
        QVERIFY2(text.startsWith("--Device information--\nDriver label: MY_DUMPER\n"
                                 "Device firmware: GEN_PCB02_FW310\n"),
                 qPrintable(text));
        QVERIFY2(text.contains("--MD/GENS Cartridge information--\nTitle: " + title + "\n"),
                 qPrintable(text));
        // The header declares no save RAM; the line follows the size, and
        // what the program knows follows the report's lines.
        QVERIFY2(text.contains(sizeLine + "\nSave RAM: none\nGame: "), qPrintable(text));
        QVERIFY2(text.endsWith("\nBoard: not listed, MMC TYPE " + mmcBox +
                               "\nSave: none declared (header)"),
                 qPrintable(text));
        QCOMPARE(ruleCount(tab), 1);
        QCOMPARE(box(tab, 1)->currentText(), romBox);
        QCOMPARE(box(tab, 0)->currentText(), mmcBox);
        if (title.startsWith("Doom")) {
            QVERIFY(text.contains("Year: 1994.OCT\nPublisher: (C)SEGA \n"));
        }
    }

    // Info reads the save RAM field into RAM SIZE, and the save dialogs
    // propose the cartridge's name in the folder used last; a name typed
    // without an extension gets the dialog's.
    void infoPresetsRamSizeAndTheDialogsProposeAName() {
        TempDir dir, first;
        RomSpec spec;
        spec.size = 0x100000;
        spec.overseasTitle = "MY GAME: THE <SEQUEL>";
        spec.saveRam = true;
        spec.saveRamEnd = 0x207FFF;
        auto emu = mountCart(spec, dir);
        MainTab tab;
        QVERIFY(tab.proposedName().isEmpty());
        runInfo(tab);
        QVERIFY2(afterStartup(tab).contains(
                     "Size: 1024KB\nSave RAM: 0x200001-0x207FFF, odd bytes, battery-backed"),
                 qPrintable(afterStartup(tab)));
        QCOMPARE(box(tab, 3)->currentText(), QString("32 K"));
        QCOMPARE(tab.settingsPanel()->getSAVSize(), 0x8000);

        QStringList starts;
        QString answer = QString::fromStdString(first.file("mine"));
        tab.saveFileDialog = [&](QWidget*, const QString&, const QString& start, const QString&) {
            starts << start;
            return answer;
        };
        tab.push_read_ram();
        waitForJob(tab);
        QCOMPARE(tab.worker()->outputPath, QString::fromStdString(first.file("mine.srm")));
        QVERIFY(QFile::exists(QString::fromStdString(first.file("mine.srm"))));
        answer.clear(); // the user cancels the next dialog
        tab.push_read_rom();
        QCOMPARE(starts.size(), 2);
        QCOMPARE(QFileInfo(starts[0]).fileName(), QString("MY GAME_ THE _SEQUEL_.srm"));
        QCOMPARE(starts[1],
                 QDir(QString::fromStdString(first.path())).filePath("MY GAME_ THE _SEQUEL_.md"));
        // Another dumper (or none): the name is forgotten.
        tab.dumperChanged(QString());
        QVERIFY(tab.proposedName().isEmpty());
    }

    void infoWithoutACartridge() {
        EmulatorMount emu; // no --rom: the bus reads all 0xFF
        useDrives(QString::fromStdString(emu.dir()));
        MainTab tab;
        tab.settingsPanel()->setRomSize(0x80000);
        runInfo(tab);
        QVERIFY(afterStartup(tab).endsWith(
            "Can not auto detect cartridge information.\nMake sure:\n"
            " 1.Insert a MD/GENS cartridge.\n 2.Turn off anti-virus software.\n"
            " 3.Cartrodge damaged or dirty.\n 4.Unknow cartridge(Try to set by yourself).\n"
            " 5.Click <info> again to retry.\n"
            "MMC TYPE and ROM SIZE hold NORMAL, 4 Mbit: set them yourself."));
        QCOMPARE(ruleCount(tab), 1);
        QCOMPARE(box(tab, 1)->currentText(), QString("4 Mbit"));
    }

    // A cartridge Info could not name after one it did: the panel still
    // holds the first one's board and size, and the tab says so.
    void infoSaysWhatThePanelStillHolds() {
        TempDir dir;
        RomSpec spec;
        spec.size = 0x500000;
        auto emu = mountCart(spec, dir);
        MainTab tab;
        runInfo(tab); // 40 Mbit, SSF2
        emu.reset();
        EmulatorMount empty; // the cartridge is pulled: all 0xFF
        useDrives(QString::fromStdString(empty.dir()));
        runInfo(tab);
        QVERIFY2(afterStartup(tab).endsWith(
                     " 5.Click <info> again to retry.\n"
                     "MMC TYPE and ROM SIZE still hold SSF2, 40 Mbit from the previous "
                     "cartridge: set them yourself."),
                 qPrintable(afterStartup(tab)));
        QCOMPARE(ruleCount(tab), 2);
    }

    // A slow dumper: Info waits on its thread while the window's event loop
    // goes on turning, and the commands stay disabled until it is done.
    void infoNeverBlocksTheWindow() {
        TempDir dir;
        RomSpec spec;
        spec.size = 0x100000;
        auto emu = mountCart(spec, dir, {"--throttle", "8"}); // 8 KB at 8 KB/s: about 1 s
        MainTab tab;
        int turns = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, [&] { ++turns; });
        tick.start(20);
        QSignalSpy done(tab.infoWorker(), &InfoThread::done);
        tab.push_info();
        QVERIFY(commandsDisabled(tab));
        QVERIFY(done.count() > 0 || done.wait(30000)); // it may be over already
        QVERIFY2(turns >= 10, qPrintable(QString::number(turns)));
        QTRY_VERIFY(commandsEnabled(tab));
        QVERIFY(afterStartup(tab).contains("Size: 1024KB"));
    }

    // Cancel during a slow Info stops it before its next step.
    void cancelStopsASlowInfo() {
        TempDir dir;
        RomSpec spec;
        spec.size = 0x100000;
        auto emu = mountCart(spec, dir, {"--throttle", "1"}); // 8 KB at 1 KB/s: 8 s
        MainTab tab;
        QSignalSpy done(tab.infoWorker(), &InfoThread::done);
        tab.push_info();
        QTRY_VERIFY_WITH_TIMEOUT(afterStartup(tab).contains("Device firmware: "), 10000);
        for (QPushButton* b : tab.findChildren<QPushButton*>())
            if (b->text() == "Cancel")
                b->click();
        QVERIFY(done.count() > 0 || done.wait(5000));
        QVERIFY2(afterStartup(tab).endsWith("Canceled."), qPrintable(afterStartup(tab)));
        QVERIFY(!afterStartup(tab).contains("--MD/GENS Cartridge information--"));
        QTRY_VERIFY(commandsEnabled(tab));
    }

    void infoWithoutADumper() {
        TempDir empty;
        useDrives(QString::fromStdString(empty.path()));
        MainTab tab;
        runInfo(tab);
        QCOMPARE(afterStartup(tab), QString("Can not found dump device."));
        QCOMPARE(ruleCount(tab), 0);
    }

    void cartridgeTextsAreNeverMarkup() {
        TempDir dir;
        RomSpec spec;
        spec.size = 0x100000;
        spec.consoleName = "<img src=x.png>";
        auto emu = mountCart(spec, dir);
        MainTab tab;
        runInfo(tab);
        QVERIFY(afterStartup(tab).contains("Title: <img src=x.png>"));
        QVERIFY(!tab.consoleWidget()->toHtml().contains("<img"));
    }

    void dumpThroughTheTab() {
        TempDir dir;
        RomSpec spec;
        spec.size = 0x500000;
        spec.seed = 77;
        auto emu = mountCart(spec, dir, {"--board", "ssf2", "--throttle", "20000"});
        MainTab tab;
        runInfo(tab); // presets 40 Mbit and SSF2
        const QString out = QString::fromStdString(dir.file("dump.md"));
        tab.saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            return out;
        };
        QStringList formats;
        connect(
            tab.worker(), &FamicomThread::set_progress, &tab,
            [&](int, int) { formats << tab.progressBar()->format(); }, Qt::QueuedConnection);
        // A DAT beside the program names the game.
        const std::vector<uint8_t> cart = readFile(dir.file("cart.md"));
        const QByteArray bytes(reinterpret_cast<const char*>(cart.data()), int(cart.size()));
        const QString sha1 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
        const QString datDir = QCoreApplication::applicationDirPath() + "/dat";
        QDir().mkpath(datDir);
        QFile dat(datDir + "/test.dat");
        QVERIFY(dat.open(QIODevice::WriteOnly));
        dat.write(("<datafile><game name=\"Tab Test &lt;World&gt;\"><rom name=\"t.md\" "
                   "size=\"5242880\" crc=\"0\" sha1=\"" +
                   sha1 + "\"/></game></datafile>")
                      .toUtf8());
        dat.close();
        tab.push_read_rom();
        waitForJob(tab);
        QDir(datDir).removeRecursively();
        const QString text = afterStartup(tab);
        QVERIFY2(text.contains(QRegularExpression(
                     "Start dump rom...\nDump rom finish.\nHeader checksum: OK \\([0-9A-F]{4}\\)\n"
                     "CRC32: [0-9A-F]{8}\nSHA-1: " +
                     sha1 +
                     "\nDAT match: Tab Test <World>\n"
                     "Verdict: verified \\([^)]+\\.dat\\)\n"
                     ">Success!$")),
                 qPrintable(text));
        QCOMPARE(readFile(out.toStdString()), cart);
        QVERIFY(!formats.isEmpty());
        QVERIFY2(formats.filter(QRegularExpression("^\\d+ / 5120 KB")).size() > 0,
                 qPrintable(formats.join('|')));
    }

    // Reading... opens the window of how dumps read: its choices, their
    // order and defaults, and what each gives a job.
    void theReadingWindow() {
        MainTab tab;
        QDialog* window = tab.readingWindow();
        QVERIFY(!window->isVisible());
        button(tab, "Reading...")->click();
        QVERIFY(window->isVisible());
        ReadSettings* r = tab.readSettingsPanel();
        QCOMPARE(r->window(), static_cast<QWidget*>(window));
        auto texts = [](QComboBox* b) {
            QStringList t;
            for (int i = 0; i < b->count(); ++i)
                t << b->itemText(i);
            return t;
        };
        QCOMPARE(texts(r->readsBox()), QStringList({"auto", "1", "2"}));
        QCOMPARE(texts(r->saveLanesBox()), QStringList({"header", "odd", "even", "both"}));
        QCOMPARE(r->reads(), ReadsChoice::Auto);
        QCOMPARE(r->saveLanes(), SaveWiring::Unknown);
        QCOMPARE(r->maxReadsBox()->minimum(), 2);
        QCOMPARE(r->maxReadsBox()->maximum(), 64);
        QCOMPARE(r->maxBlockReads(), kDefaultMaxBlockReads);
        QVERIFY(r->tracePath().isEmpty());
        const ReadsChoice reads[] = {ReadsChoice::Auto, ReadsChoice::One, ReadsChoice::Two};
        for (int i = 0; i < 3; ++i) {
            r->readsBox()->setCurrentIndex(i);
            QCOMPARE(r->reads(), reads[i]);
        }
        const SaveWiring lanes[] = {SaveWiring::Unknown, SaveWiring::OddBytes,
                                    SaveWiring::EvenBytes, SaveWiring::Word};
        for (int i = 0; i < 4; ++i) {
            r->saveLanesBox()->setCurrentIndex(i);
            QCOMPARE(r->saveLanes(), lanes[i]);
        }
        // The trace's file: from its dialog (a cancelled one changes
        // nothing), or typed, relative to the folder the window runs in.
        QString offered;
        QString chosen = "/somewhere/trace.txt";
        r->traceDialog = [&](QWidget*, const QString& current) {
            offered = current;
            return chosen;
        };
        r->traceButton()->click();
        QCOMPARE(r->tracePath(), QString("/somewhere/trace.txt"));
        chosen.clear();
        r->traceButton()->click();
        QCOMPARE(offered, QString("/somewhere/trace.txt"));
        QCOMPARE(r->tracePath(), QString("/somewhere/trace.txt"));
        r->traceEdit()->setText(" trace.txt ");
        QCOMPARE(r->tracePath(), QDir::current().absoluteFilePath("trace.txt"));
        r->traceEdit()->clear();
        QVERIFY(r->tracePath().isEmpty());
        // What a job runs with stays as it started.
        TempDir empty;
        useDrives(QString::fromStdString(empty.path()));
        tab.saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            return QString::fromStdString(empty.file("out.md"));
        };
        tab.push_read_rom();
        QVERIFY(!r->isEnabled());
        QVERIFY(button(tab, "Reading...")->isEnabled());
        waitForJob(tab);
        QVERIFY(r->isEnabled());
        qunsetenv("RODUVO_DRIVES");
    }

    // A dump reads as the Reading window says, as roduvo-cli's --reads,
    // --max-reads and --trace do: a cartridge nothing confirms is read
    // twice unless READS says once, a bound that lets no block agree leaves
    // an image that is not trustworthy, and a trace has a line for every
    // bus access of the board script.
    void aDumpReadsAsTheReadingWindowSays_data() {
        QTest::addColumn<int>("reads");
        QTest::addColumn<int>("maxReads");
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<bool>("traced");
        QTest::addColumn<QString>("ending");
        QTest::newRow("auto") << 0 << 8 << QStringList() << false
                              << "Verdict: good\nReads: 2, all equal.\n>Success!";
        QTest::newRow("once, traced")
            << 1 << 8 << QStringList() << true << "Verdict: good\n>Success!";
        QTest::newRow("twice") << 2 << 8 << QStringList() << false
                               << "Verdict: good\nReads: 2, all equal.\n>Success!";
        QTest::newRow("a flaky line, 2 reads at most")
            << 0 << 2 << QStringList({"--flaky-data-line", "5:0.01", "--fault-seed", "7"}) << false
            << "Unstable: 32 blocks never agreed; the image is not trustworthy.\ndata line D5 "
               "reads unreliably: clean the contacts\n>Success!";
    }
    void aDumpReadsAsTheReadingWindowSays() {
        QFETCH(int, reads);
        QFETCH(int, maxReads);
        QFETCH(QStringList, faults);
        QFETCH(bool, traced);
        QFETCH(QString, ending);
        TempDir dir;
        RomSpec spec;
        spec.size = 0x20000;
        std::vector<std::string> extra;
        for (const QString& f : faults)
            extra.push_back(f.toStdString());
        auto emu = mountCart(spec, dir, extra);
        MainTab tab;
        tab.settingsPanel()->setRomSize(0x20000);
        const QString out = QString::fromStdString(dir.file("out.md"));
        tab.saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            return out;
        };
        ReadSettings* r = tab.readSettingsPanel();
        r->readsBox()->setCurrentIndex(reads);
        r->maxReadsBox()->setValue(maxReads);
        const QString trace = QString::fromStdString(dir.file("trace.txt"));
        if (traced)
            r->traceEdit()->setText(trace);
        tab.push_read_rom();
        waitForJob(tab);
        QVERIFY2(afterStartup(tab).endsWith(ending), qPrintable(afterStartup(tab)));
        // A clean cartridge is read as it is; a flaky one is never good.
        if (faults.isEmpty())
            QCOMPARE(readFile(out.toStdString()), readFile(dir.file("cart.md")));
        else
            QCOMPARE(tab.outcomeLabel()->text(), QString("Verdict: suspect"));
        QCOMPARE(QFile::exists(trace), traced);
        if (traced) {
            const std::vector<uint8_t> bytes = readFile(trace.toStdString());
            const QStringList got =
                QString::fromLatin1(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()))
                    .split('\n', Qt::SkipEmptyParts);
            QVERIFY(!got.isEmpty());
            const QRegularExpression line(
                "^[a-z_]+\\.nut:[0-9]+: cpu_(read|peek|write) 0x[0-9A-F]{6}");
            for (const QString& l : got)
                QVERIFY2(line.match(l).hasMatch(), qPrintable(l));
            QVERIFY2(got.filter(QRegularExpression("cpu_read 0x000000 ")).size() == 1,
                     qPrintable(got.join('|')));
        }
    }

    // Read RAM of a save RAM on the even lane, on a cartridge whose header
    // declares none, into a packed file: SAVE LANES says which lane; left
    // to the header, the odd one is assumed and the console says so.
    void readRamTakesTheSaveLanes_data() {
        QTest::addColumn<int>("lanes");
        QTest::addColumn<bool>("even");
        QTest::newRow("even") << 2 << true;
        QTest::newRow("header") << 0 << false;
    }
    void readRamTakesTheSaveLanes() {
        QFETCH(int, lanes);
        QFETCH(bool, even);
        TempDir dir;
        const std::vector<uint8_t> save = pseudoRandomBytes(0x4000, 3);
        writeFile(dir.file("cart.srm"), save);
        RomSpec spec;
        spec.size = 0x20000;
        auto emu = mountCart(spec, dir, {"--save", dir.file("cart.srm"), "--save-lanes", "even"});
        MainTab tab;
        answers().rule = readAnyway;
        const QString out = QString::fromStdString(dir.file("out.srm"));
        tab.saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString& filter) {
            tab.setChosenFilter(filter.split(";;").value(1));
            return out;
        };
        tab.readSettingsPanel()->saveLanesBox()->setCurrentIndex(lanes);
        tab.push_read_ram();
        waitForJob(tab);
        const QString text = afterStartup(tab);
        QVERIFY2(text.endsWith(">Success!"), qPrintable(text));
        std::vector<uint8_t> expected;
        for (size_t i = even ? 0 : 1; i < save.size(); i += 2)
            expected.push_back(save[i]);
        QCOMPARE(readFile(out.toStdString()), expected);
        QCOMPARE(text.contains("The save RAM's lanes are not known (the header declares no save "
                               "RAM): the odd bytes were assumed. If the chip is on another lane, "
                               "give --save-lanes (SAVE LANES under Reading... in the window)."),
                 !even);
    }

    // A destination that cannot take the image is told before anything is
    // read, as the command line does: no job starts.
    void anUnwritableDestinationIsRefusedBeforeReading() {
        TempDir dir;
        QVERIFY(mkfifo(dir.file("pipe.md").c_str(), 0600) == 0);
        MainTab tab;
        tab.saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            return QString::fromStdString(dir.file("pipe.md"));
        };
        QSignalSpy started(tab.worker(), &QThread::started);
        tab.push_read_rom();
        QVERIFY(afterStartup(tab).endsWith(QString::fromStdString(dir.file("pipe.md")) +
                                           " is a FIFO: give a file for the image."));
        QTest::qWait(50);
        QCOMPARE(started.count(), 0);
        QVERIFY(commandsEnabled(tab));
    }

    // The window and roduvo-cli on one dumper: whichever comes second is
    // refused at once and told who holds it; the first job's file is good.
    void aCliBesideTheWindowIsRefused() {
        TempDir dir;
        RomSpec spec;
        spec.size = 0x200000;
        auto emu = mountCart(spec, dir, {"--throttle", "1000"});
        MainTab tab;
        const QString out = QString::fromStdString(dir.file("dump.md"));
        tab.settingsPanel()->setRomSize(0x200000);
        tab.saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            return out;
        };
        tab.push_read_rom();
        QTRY_VERIFY_WITH_TIMEOUT(tab.progressBar()->value() > 0, 20000);
        const ProcessResult info = cli({"--drive", emu->dir(), "info"});
        QCOMPARE(info.status, 1);
        const QString expected = QString("The dumper is busy with another job (test_main_tab, "
                                         "process %1).\n>Operation failure.\n")
                                     .arg(QCoreApplication::applicationPid());
        QVERIFY2(QString::fromStdString(info.out) == expected, info.out.c_str());
        waitForJob(tab);
        QVERIFY2(afterStartup(tab).endsWith(">Success!"), qPrintable(afterStartup(tab)));
        QCOMPARE(readFile(out.toStdString()), readFile(dir.file("cart.md")));
    }

    void theWindowIsRefusedBesideACli() {
        TempDir dir;
        RomSpec spec;
        spec.size = 0x200000;
        auto emu = mountCart(spec, dir, {"--throttle", "500"});
        Process dump({program("roduvo-cli"), "--drive", emu->dir(), "dump-rom", "-o",
                      dir.file("cli.md"), "--mapper", "normal", "--size", "16Mbit"});
        QVERIFY(dump.waitForOutput("Start dump rom...\n"));
        MainTab tab;
        runInfo(tab);
        const QRegularExpression busy(
            "^The dumper is busy with another job \\(roduvo-cli, process [0-9]+\\)\\.$");
        QVERIFY2(busy.match(afterStartup(tab)).hasMatch(), qPrintable(afterStartup(tab)));
        const QString out = QString::fromStdString(dir.file("tab.md"));
        tab.saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            return out;
        };
        tab.push_read_rom();
        waitForJob(tab);
        QVERIFY2(afterStartup(tab).endsWith(">Operation failure."), qPrintable(afterStartup(tab)));
        QCOMPARE(lines(tab).filter(busy).size(), 2);
        QVERIFY(!QFile::exists(out));
        QCOMPARE(dump.finish(60).status, 0);
        QCOMPARE(readFile(dir.file("cli.md")), readFile(dir.file("cart.md")));
    }

    // Write RAM: the file (packed here), the question naming the cartridge
    // and the file, the save kept first, and the read back unless "Verify
    // the data after writing" is off.
    void writeRam_data() {
        QTest::addColumn<bool>("verify");
        QTest::newRow("verified") << true;
        QTest::newRow("not verified") << false;
    }
    void writeRam() {
        QFETCH(bool, verify);
        TempDir dir;
        RomSpec spec;
        spec.size = 0x100000;
        spec.saveRam = true; // odd bytes, 0x200001-0x20FFFF
        const std::vector<uint8_t> old = pseudoRandomBytes(0x10000, 3);
        writeFile(dir.file("old.srm"), old);
        auto emu = mountCart(spec, dir,
                             {"--save", dir.file("old.srm"), "--save-out", dir.file("after.srm")});
        MainTab tab;
        runInfo(tab); // RAM SIZE 64 K, the odd lane
        const std::vector<uint8_t> packed = pseudoRandomBytes(0x8000, 4);
        writeFile(dir.file("new.srm"), packed);
        tab.openFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            return QString::fromStdString(dir.file("new.srm"));
        };
        QStringList questions;
        tab.confirmDialog = [&](QWidget*, const QString&, const QString& question) {
            questions << question;
            return true;
        };
        if (!verify)
            tab.settingsPanel()->findChild<QCheckBox*>()->setChecked(false);
        tab.push_write_ram();
        waitForJob(tab);
        QCOMPARE(questions.size(), 1);
        // The cartridge by its name, not by the console its header names.
        QVERIFY2(questions[0].contains("new.srm") && questions[0].contains("RODUVO TEST CARTRIDGE"),
                 qPrintable(questions[0]));
        const QString text = afterStartup(tab);
        QVERIFY2(text.contains("The file is packed (32768 bytes of the save RAM's own lane).\n"),
                 qPrintable(text));
        QVERIFY2(text.contains("The save that was on the cartridge is kept in "), qPrintable(text));
        QVERIFY2(text.endsWith(verify ? "Save RAM written and verified (32768 bytes).\n>Success!"
                                      : "Save RAM written, not verified (32768 bytes).\n>Success!"),
                 qPrintable(text));
        emu->unmount();
        const std::vector<uint8_t> after = readFile(dir.file("after.srm"));
        QCOMPARE(after.size(), size_t(0x10000));
        for (size_t i = 0; i < after.size(); ++i)
            QCOMPARE(after[i], i & 1 ? packed[i / 2] : old[i]);
    }

    // No to the question: nothing is read, nothing written.
    void writeRamDeclined() {
        TempDir dir;
        RomSpec spec;
        spec.size = 0x100000;
        spec.saveRam = true;
        auto emu = mountCart(spec, dir, {"--log", dir.file("emu.log")});
        MainTab tab;
        runInfo(tab);
        writeFile(dir.file("new.srm"), std::vector<uint8_t>(0x10000, 1));
        tab.openFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            return QString::fromStdString(dir.file("new.srm"));
        };
        tab.confirmDialog = [](QWidget*, const QString&, const QString&) { return false; };
        const QString before = afterStartup(tab);
        tab.push_write_ram();
        QVERIFY(commandsEnabled(tab));
        QCOMPARE(afterStartup(tab), before);
        const std::vector<uint8_t> log = readFile(dir.file("emu.log"));
        QVERIFY(std::string(log.begin(), log.end()).find("save RAM mapped") == std::string::npos);
    }

    // Read RAM's second filter keeps the save RAM chip's own bytes only;
    // its third doubles each of them into a 16-bit word.
    void readRamPacked() {
        TempDir dir;
        RomSpec spec;
        spec.size = 0x100000;
        spec.saveRam = true;
        const std::vector<uint8_t> save = pseudoRandomBytes(0x10000, 5);
        writeFile(dir.file("cart.srm"), save);
        auto emu = mountCart(spec, dir, {"--save", dir.file("cart.srm")});
        MainTab tab;
        runInfo(tab);
        std::vector<uint8_t> odd, doubled;
        for (size_t i = 1; i < save.size(); i += 2) {
            odd.push_back(save[i]);
            doubled.insert(doubled.end(), 2, save[i]);
        }
        const struct {
            int filter;
            const char* name;
            const std::vector<uint8_t>& file;
        } cases[] = {{1, "packed.srm", odd}, {2, "doubled.srm", doubled}};
        for (const auto& c : cases) {
            const QString out = QString::fromStdString(dir.file(c.name));
            QString filters;
            tab.saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString& f) {
                filters = f;
                tab.setChosenFilter(f.split(";;").value(c.filter));
                return out;
            };
            tab.push_read_ram();
            waitForJob(tab);
            QVERIFY(filters.startsWith("MD Save (*.srm);;"));
            QCOMPARE(filters.split(";;").size(), 3);
            QCOMPARE(readFile(out.toStdString()), c.file);
        }
    }

    void cancelThroughTheTab() {
        TempDir dir;
        RomSpec spec;
        spec.size = 0x400000;
        auto emu = mountCart(spec, dir, {"--throttle", "2000"});
        MainTab tab;
        const QString out = QString::fromStdString(dir.file("dump.md"));
        tab.settingsPanel()->setRomSize(0x400000);
        tab.saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            return out;
        };
        tab.push_read_rom();
        QTRY_VERIFY_WITH_TIMEOUT(tab.progressBar()->value() > 0, 20000);
        button(tab, "Cancel")->click();
        QVERIFY(button(tab, "Cancel")->isEnabled()); // Running until the worker ends
        waitForJob(tab);
        // One line says it, and nothing of Squirrel's report.
        QVERIFY2(afterStartup(tab).endsWith("Canceled.\n>Operation failure."),
                 qPrintable(afterStartup(tab)));
        QVERIFY(!afterStartup(tab).contains("canceled"));
        QVERIFY(!QFile::exists(out));
    }

    void closingDuringADumpCancelsIt() {
        TempDir dir;
        RomSpec spec;
        spec.size = 0x400000;
        auto emu = mountCart(spec, dir, {"--throttle", "1000"});
        const QString out = QString::fromStdString(dir.file("dump.md"));
        QPointer<FamicomThread> worker;
        {
            MainTab tab;
            tab.settingsPanel()->setRomSize(0x400000);
            tab.saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
                return out;
            };
            tab.push_read_rom();
            worker = tab.worker();
            QTRY_VERIFY_WITH_TIMEOUT(tab.progressBar()->value() > 0, 20000);
        }
        // Deleted with the tab, which Qt refuses for a thread still running.
        QVERIFY(worker.isNull());
        QVERIFY(!QFile::exists(out));
        QCOMPARE(QDir(QString::fromStdString(dir.path()))
                     .entryList(QDir::Hidden | QDir::Files)
                     .filter("dump")
                     .size(),
                 0);
    }

    void theWorkersGoWithTheTabs() {
        QPointer<FamicomThread> dumpWorker;
        QPointer<UpdateThread> updateWorker;
        {
            MainTab mainTab;
            FirmwareUpdateTab updateTab;
            dumpWorker = mainTab.worker();
            updateWorker = updateTab.worker();
            QVERIFY(dumpWorker && updateWorker);
        }
        QVERIFY(dumpWorker.isNull());
        QVERIFY(updateWorker.isNull());
    }

    // A script that never reaches a native cannot be asked to stop: closing
    // the window still works, ending the job runner.
    void closingWithAScriptThatNeverStops() {
        TempDir dir;
        RomSpec spec;
        auto emu = mountCart(spec, dir);
        const QString script = mapperDir + "/homebrew.nut";
        QFile::remove(script);
        QFile loop(script);
        QVERIFY(loop.open(QIODevice::WriteOnly));
        loop.write("function cpu_dump(d, a, b) { while (true) {} }\n");
        loop.close();
        const QString out = QString::fromStdString(dir.file("dump.md"));
        {
            MainTab tab;
            tab.settingsPanel()->setMMCType(2);
            tab.saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
                return out;
            };
            tab.push_read_rom();
            QTRY_VERIFY_WITH_TIMEOUT(afterStartup(tab).contains("Start dump rom..."), 20000);
        }
        QFile::remove(script);
        QVERIFY(QFile::copy(QString::fromStdString(buildDir()) + "/mapper/homebrew.nut", script));
        QVERIFY(!QFile::exists(out));
    }

    void tabsLockEachOtherOut() {
        TempDir dir;
        auto emu = std::make_unique<EmulatorMount>(std::vector<std::string>{"--firmware", "310"});
        useDrives(QString::fromStdString(emu->dir()));
        MainTab md;
        FirmwareUpdateTab update;
        update.push_update();
        QVERIFY(commandsDisabled(md));
        QVERIFY(!button(md, "Cancel")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!update.worker()->isRunning() && commandsEnabled(md), 30000);

        // And the other way round, during a dump.
        RomSpec spec;
        spec.size = 0x200000;
        emu = mountCart(spec, dir, {"--throttle", "2000"});
        md.settingsPanel()->setRomSize(0x200000);
        md.saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            return QString::fromStdString(dir.file("d.md"));
        };
        md.push_read_rom();
        QVERIFY(!update.updateButtonWidget()->isEnabled());
        update.push_update(); // refused while the dump runs
        QVERIFY(!update.worker()->isRunning());
        waitForJob(md);
        QVERIFY(update.updateButtonWidget()->isEnabled());
    }

    void cleanupTestCase() { qunsetenv("RODUVO_DRIVES"); }
};

QTEST_MAIN(TestMainTab)
#include "test_main_tab.moc"
