#include "answers.h"
#include "core/famicom_thread.h"
#include "core/mapper_scripts.h"
#include "core/update_thread.h"
#include "test_support.h"
#include "ui/console.h"
#include "ui/dumper_status.h"
#include "ui/firmware_update_tab.h"
#include "ui/main_tab.h"
#include "ui/product_info.h"
#include "ui/tab_about.h"
#include "ui/tab_dialog.h"
#include "ui/user_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

using namespace testsupport;

namespace {

// The available area leaves out panels and task bars, and its top left need not be 0,0, so the
// tests add their offsets to that corner.
QRect screenArea() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// A window shown where it was left, or where the program puts it.
struct ShownDialog {
    TabDialog dialog;
    ShownDialog() {
        // Set before show, because changing the flags of a visible widget hides it.
        dialog.setWindowFlags(Qt::Window);
        dialog.show();
    }
};

// Closes a window put at `where`, as the user leaves it; gives where it was
// (the platform may keep its frame on the screen).
QRect leaveAt(const QRect& where) {
    ShownDialog first;
    first.dialog.setGeometry(where);
    // Read before closing, so callers can compare the next window with the place this one really
    // had.
    const QRect left = first.dialog.geometry();
    first.dialog.close();
    return left;
}

} // namespace

class TestTabDialog : public QObject {
    Q_OBJECT
    QTemporaryDir config, data;
    TempDir noDumpers_;
  private slots:
    void initTestCase() {
        answerInTests();
        // The window's place goes to settings of the test's own, its files to a
        // folder of its own.
        QStandardPaths::setTestModeEnabled(true);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    }
    void init() {
        UserSettings().clear();
        answers().rule = updateYes;
        answers().asked.clear();
        // No dumper unless a test mounts one: a window looks for dumpers,
        // and runs Info on those it finds, which would take other tests'.
        qputenv("RODUVO_DRIVES", noDumpers_.path().c_str());
    }

    void titleCarriesTheBuildDate() {
        TabDialog d;
        // A one-digit day is padded with a space, which is why the first character of the day may
        // be blank.
        QVERIFY(QRegularExpression("^[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}$")
                    .match(TabDialog::buildDate())
                    .hasMatch());
        QCOMPARE(d.windowTitle(), "VO Roduvo 3.0 build - " + TabDialog::buildDate());
        QCOMPARE(QString(d.metaObject()->className()), QString("TabDialog"));
    }

    void threeTabsInOrder() {
        TabDialog d;
        auto* tabs = d.findChild<QTabWidget*>();
        QVERIFY(tabs);
        QCOMPARE(tabs->count(), 3);
        QCOMPARE(tabs->tabText(0), QString("MD"));
        QCOMPARE(tabs->tabText(1), QString("Update"));
        QCOMPARE(tabs->tabText(2), QString("About"));
        // The meta object gives the class of the page itself, so a right label over a wrong page
        // would still fail.
        QCOMPARE(QString(tabs->widget(0)->metaObject()->className()), QString("MainTab"));
        QCOMPARE(QString(tabs->widget(1)->metaObject()->className()), QString("FirmwareUpdateTab"));
        QCOMPARE(QString(tabs->widget(2)->metaObject()->className()), QString("TabAbout"));
        QCOMPARE(tabs->currentIndex(), 0);
    }

    void escapeClosesTheWindow() {
        TabDialog d;
        d.setWindowFlags(Qt::Window);
        d.show();
        // The key press goes to a window that is really on the screen; the check after it polls,
        // since hiding may need the event loop.
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTest::keyClick(&d, Qt::Key_Escape);
        QTRY_VERIFY(!d.isVisible());
    }

    // The window comes back where it was closed, as large as it was.
    void thePlaceIsRemembered() {
        const QRect area = screenArea();
        const QSize size = TabDialog().minimumSizeHint() + QSize(40, 30);
        const QRect where(area.topLeft() + QPoint(25, 15), size);
        QVERIFY(area.contains(where));
        QCOMPARE(leaveAt(where), where);
        ShownDialog second;
        QCOMPARE(second.dialog.geometry(), where);
        // In the settings file under the product's name, and nowhere else.
        QCOMPARE(UserSettings().fileName(), config.path() + "/roduvo/roduvo.conf");
        QVERIFY(QFileInfo(config.path() + "/roduvo/roduvo.conf").isFile());
        QCOMPARE(QDir(config.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{"roduvo"});
    }

    // A place that no longer fits the screen (another screen, a lower
    // resolution) is fitted into its free area.
    void aRememberedPlaceFitsTheScreen_data() {
        QTest::addColumn<QPoint>("offset");  // from the area's top left
        QTest::addColumn<QSize>("grow");     // added to the smallest size
        QTest::addColumn<QRect>("expected"); // the frame; null: same size
        const QRect area = screenArea();
        // The top left lies 100 by 80 pixels inside the bottom right corner, so the rest of the
        // window hangs over both edges.
        QTest::newRow("past the right and bottom edges")
            << QPoint(area.width() - 100, area.height() - 80) << QSize(10, 10) << QRect();
        QTest::newRow("left of and above it") << QPoint(-300, -200) << QSize(10, 10) << QRect();
        QTest::newRow("on a screen that is gone")
            << QPoint(area.width() + 3000, 100) << QSize(10, 10) << QRect();
        // The smallest size plus the whole area exceeds the area both ways, so the size cannot be
        // kept and the frame has to fill the area exactly.
        QTest::newRow("larger than it") << QPoint(-50, -50) << area.size() << area;
    }
    void aRememberedPlaceFitsTheScreen() {
        QFETCH(QPoint, offset);
        QFETCH(QSize, grow);
        QFETCH(QRect, expected);
        const QRect area = screenArea();
        const QRect where =
            leaveAt(QRect(area.topLeft() + offset, TabDialog().minimumSizeHint() + grow));
        // If the platform had already moved the first window fully onto the screen, there would be
        // nothing left to fit and the row would prove nothing.
        QVERIFY(!area.contains(where));
        ShownDialog second;
        // The frame counts the title bar and borders, which geometry() leaves out; they have to be
        // on the screen too.
        const QRect placed = second.dialog.frameGeometry();
        QVERIFY2(area.contains(placed), qPrintable(QString("%1,%2 %3x%4")
                                                       .arg(placed.x())
                                                       .arg(placed.y())
                                                       .arg(placed.width())
                                                       .arg(placed.height())));
        if (expected.isNull())
            QCOMPARE(second.dialog.size(), where.size());
        else
            QCOMPARE(placed, expected);
    }

    // On a small screen (1280x800 at twice the scale is 640x400) the MD tab
    // alone sets the window's smallest size: the other pages scroll or
    // elide, and the console shrinks to three lines.
    void theMdTabSetsTheSmallestSize() {
        TabDialog d;
        auto* tabs = d.findChild<QTabWidget*>();
        const QSize md = tabs->widget(0)->minimumSizeHint();
        // Page 0 is the measure, so the comparison starts at 1. Width and height must each stay
        // within it, as the larger of either would set the window's size.
        for (int i = 1; i < tabs->count(); ++i) {
            const QSize page = tabs->widget(i)->minimumSizeHint();
            QVERIFY2(page.width() <= md.width() && page.height() <= md.height(),
                     qPrintable(tabs->tabText(i)));
        }
        auto* console = tabs->widget(0)->findChild<QTextEdit*>();
        QCOMPARE(console->minimumWidth(), 400);
        // Three lines of text leave one line height for the frame and margins.
        QVERIFY(console->minimumSizeHint().height() <= 4 * console->fontMetrics().lineSpacing());
    }

    // A deep mount folder: the line under the tabs shows with its middle
    // elided rather than widening the window, and keeps the whole text.
    void aLongDumperLineIsElided() {
        EmulatorMount emu({"--label", "LONG"});
        TempDir dir;
        // The repeated part alone is 24 * 12 = 288 characters, while each folder name stays short
        // enough for a file system.
        const QString deep = QString::fromStdString(dir.path()) + "/" +
                             QString("a-deep-folder-of-mounts/").repeated(12) + "dumper";
        // Only the parent folders are made here, since the last part, "dumper", must not exist
        // yet: the next step creates it as a link to the emulator's mount.
        QVERIFY(QDir().mkpath(QFileInfo(deep).path()));
        QVERIFY(QFile::link(QString::fromStdString(emu.dir()), deep));
        qputenv("RODUVO_DRIVES", deep.toLocal8Bit());
        ShownDialog d;
        DumperStatusLine* status = d.dialog.statusLine();
        const QString whole = "Dumper: LONG (GEN_PCB02_FW310) at " + deep;
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), whole, 10000);
        qunsetenv("RODUVO_DRIVES");

        const QFontMetrics metrics = status->fontMetrics();
        QVERIFY(d.dialog.width() < metrics.horizontalAdvance(whole));
        QVERIFY(screenArea().contains(d.dialog.frameGeometry()));
        // The qualified call goes past the text() of DumperStatusLine, which gives the whole line,
        // to the string the label holds for display. U+2026 is the ellipsis that marks the cut.
        const QString shown = status->QLabel::text();
        QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
        QVERIFY2(shown.startsWith("Dumper: LONG"), qPrintable(shown));
        QVERIFY2(shown.endsWith("/dumper"), qPrintable(shown));
        // Measured against the contents rectangle, because the label's frame and margins are not
        // available to the text.
        QVERIFY(metrics.horizontalAdvance(shown) <= status->contentsRect().width());
        QCOMPARE(status->toolTip(), whole);

        // Given the room, it shows whole.
        d.dialog.resize(metrics.horizontalAdvance(whole) + 100, d.dialog.height());
        // Polled, as the new width reaches the label through layout events. The tool tip has to go
        // once nothing is cut.
        QTRY_COMPARE(status->QLabel::text(), whole);
        QVERIFY(status->toolTip().isEmpty());
        QCOMPARE(status->text(), whole);
    }

    // While an update runs the window stays: closing it, or Escape, only
    // says (once) that it closes when the update is done, and it does.
    void closingDuringAnUpdateWaitsInSight() {
        EmulatorMount emu({"--mode", "boot", "--firmware", "309"});
        qputenv("RODUVO_DRIVES", emu.dir().c_str());
        ShownDialog shown;
        TabDialog& d = shown.dialog;
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Both spies are connected before the update starts, so no early signal is missed. Waiting
        // for the first progress then makes sure the update is under way when the window is told
        // to close.
        QSignalSpy progress(d.updateTab()->worker(), &UpdateThread::set_progress);
        QSignalSpy done(d.updateTab()->worker(), &UpdateThread::error);
        d.updateTab()->push_update();
        QVERIFY(progress.wait(30000));
        const QString line = "The window closes when the firmware update is done.";
        d.close();
        QTest::keyClick(&d, Qt::Key_Escape);
        QVERIFY(d.isVisible());
        // The window opened on the first tab, so it must have brought the update page forward to
        // put the message in view.
        QCOMPARE(d.findChild<QTabWidget*>()->currentWidget(), d.updateTab());
        QCOMPARE(d.updateTab()->consoleWidget()->toPlainText().count(line), 1);
        // wait() only notices signals that arrive after it is called, so one that has already come
        // is looked for first. The error signal also ends a successful update, as the ">Success!"
        // check below shows.
        QVERIFY(done.count() > 0 || done.wait(30000));
        // No second close() is made: the request from before has to take effect by itself.
        QTRY_VERIFY(!d.isVisible());
        QVERIFY(d.updateTab()->consoleWidget()->toPlainText().contains(">Success!"));
        qunsetenv("RODUVO_DRIVES");
    }

    // While a dump runs, closing asks whether to cancel it and quit: no
    // keeps both; yes cancels the dump and closes.
    void closingDuringADumpAsks() {
        const QString boards = userBoardFolder();
        QDir().mkpath(boards);
        QFile::remove(boards + "/normal.nut");
        QVERIFY(QFile::copy(QString::fromStdString(buildDir()) + "/mapper/normal.nut",
                            boards + "/normal.nut"));
        TempDir dir;
        EmulatorMount emu({"--throttle", "50"});
        qputenv("RODUVO_DRIVES", emu.dir().c_str());
        ShownDialog shown;
        TabDialog& d = shown.dialog;
        MainTab* tab = d.mainTab();
        // The Info the window runs by itself on the dumper comes first.
        QTRY_VERIFY_WITH_TIMEOUT(tab->consoleWidget()->toPlainText().contains("Device firmware:") &&
                                     !tab->isRunning(),
                                 10000);
        tab->saveFileDialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            return QString::fromStdString(dir.file("out.md"));
        };
        int asked = 0;
        bool quit = false;
        d.confirmQuit = [&](QWidget*, const QString&, const QString& question) {
            ++asked;
            [&] { QCOMPARE(question, QString("A dump is running. Cancel it and quit?")); }();
            return quit;
        };
        QSignalSpy done(tab->worker(), &FamicomThread::error);
        tab->push_read_rom();
        QVERIFY(tab->isRunning());
        d.close();
        QCOMPARE(asked, 1);
        QVERIFY(d.isVisible());
        QVERIFY(tab->worker()->isRunning());
        quit = true;
        d.close();
        QCOMPARE(asked, 2);
        QVERIFY(!d.isVisible());
        QVERIFY(done.count() > 0 || done.wait(30000));
        QCOMPARE(done.first().first().toInt(), 0);
        QVERIFY(!fileExists(dir.file("out.md")));
        // Nothing running: the window closes without a question.
        ShownDialog idle;
        idle.dialog.confirmQuit = d.confirmQuit;
        idle.dialog.close();
        QCOMPARE(asked, 2);
        QVERIFY(!idle.dialog.isVisible());
        qunsetenv("RODUVO_DRIVES");
    }

    void aboutPage() {
        TabAbout about;
        auto* box = about.findChild<QGroupBox*>();
        QCOMPARE(box->title(), QString("Yarik Cartridge Driver/Dumper"));
        // The labels are checked by position, so adding or moving one in the box shifts the
        // indexes below.
        const QList<QLabel*> labels = box->findChildren<QLabel*>();
        QCOMPARE(labels.size(), 6);
        QVERIFY(labels[0]->text().startsWith("* Squirrel 3.1 stable"));
        QVERIFY(labels[0]->text().contains("\n\n* Qt 5.7"));
        QCOMPARE(labels[1]->text(), QString("ZU Zudiduviz Ivedod"));
        QVERIFY(labels[2]->text().contains(QString::fromUtf8(product::kMakerName)));
        QVERIFY(labels[3]->text().startsWith("Web site: <a href=\""));
        QVERIFY(labels[3]->openExternalLinks());
        QVERIFY(labels[4]->text().startsWith("Email: <a href=\"mailto:"));
        QVERIFY(labels[4]->openExternalLinks());
        // Only the labels with links hand clicks to the system; the library list is plain text.
        QVERIFY(!labels[0]->openExternalLinks());
        QCOMPARE(labels[5]->text(),
                 QString("This program and device, called set, enables to:\n"
                         "- make game backups from owned cartridges and play them on PC,\n"
                         "- transfer game saves between cartridge and PC,\n"
                         "- test written by yourself games directly on console \n"
                         "  (rewritable cartridge required).\n"));
    }
};

QTEST_MAIN(TestTabDialog)
#include "test_tab_dialog.moc"
