#include "ui/tab_dialog.h"

#include "build_date.h"
#include "core/famicom_thread.h"
#include "product_facts.h"
#include "ui/dumper_chooser.h"
#include "ui/dumper_lookout.h"
#include "ui/dumper_status.h"
#include "ui/firmware_update_tab.h"
#include "ui/help_viewer.h"
#include "ui/info_on_plug.h"
#include "ui/main_tab.h"
#include "ui/question.h"
#include "ui/tab_about.h"

#include "ui/user_settings.h"
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {

const QString kGeometryKey = QStringLiteral("window/geometry");
const QString kFrameKey = QStringLiteral("window/frame");
const QString kMaximizedKey = QStringLiteral("window/maximized");

// window moved until it lies inside area, or, larger than area, until its
// top left corner (the title bar) does.
// How long the window manager is given to frame a window just shown.
constexpr int kFrameSettleMs = 250;

QRect moveInto(QRect window, const QRect& area) {
    window.moveRight(std::min(window.right(), area.right()));
    window.moveBottom(std::min(window.bottom(), area.bottom()));
    window.moveLeft(std::max(window.left(), area.left()));
    window.moveTop(std::max(window.top(), area.top()));
    return window;
}

} // namespace

QString TabDialog::buildDate() {
    return QString::fromLatin1(product::kBuildDate);
}

TabDialog::TabDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("VO Roduvo %1 build - ").arg(QString::fromUtf8(product::kVersion)) +
                   buildDate());
    tabWidget = new QTabWidget;
    auto* mainTab = mainTab_ = new MainTab();
    updateTab_ = new FirmwareUpdateTab();
    tabWidget->addTab(mainTab, tr("MD"));
    tabWidget->addTab(updateTab_, tr("Update"));
    tabWidget->addTab(new TabAbout(), tr("About"));
    dumperStatus = new DumperStatusLine;
    // A name proposed from the last Info holds only while that dumper stays.
    DumperLookout* lookout = dumperStatus->lookout();
    // Jobs go to the dumper chosen (connected before Info on plug, which
    // runs on the same look).
    connect(lookout, &DumperLookout::looked, this, [this, lookout] {
        mainTab_->setDumperDrives(lookout->jobDrives());
        updateTab_->setDumperDrives(lookout->jobDrives());
    });
    connect(lookout, &DumperLookout::looked, mainTab, [lookout, mainTab] {
        mainTab->dumperChanged(lookout->found() ? QString::fromStdString(lookout->probe().folder)
                                                : QString());
    });
    mainTab->setDumperDrives(lookout->jobDrives());
    updateTab_->setDumperDrives(lookout->jobDrives());
    chooser_ = new DumperChooser(DumperLookout::shared());
    auto* dumperRow = new QHBoxLayout;
    dumperRow->addWidget(dumperStatus, 1);
    dumperRow->addWidget(chooser_);
    auto* layout = new QVBoxLayout;
    layout->addWidget(tabWidget);
    layout->addLayout(dumperRow);
    setLayout(layout);
    // The presets follow the cartridge: Info runs by itself when a dumper
    // appears.
    infoOnPlug_ = new InfoOnPlug(lookout, mainTab);
    auto* quit = new QShortcut(QKeySequence::Quit, this);
    if (quit->key().isEmpty())
        quit->setKey(QKeySequence(Qt::CTRL + Qt::Key_Q));
    connect(quit, &QShortcut::activated, this, &QWidget::close);
    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, &TabDialog::showManual);
    fitFirstSize();
    // Quitting loses the job: No, keep it running, is the default.
    confirmQuit = [this](QWidget* parent, const QString&, const QString&) {
        return ask(parent, mainTab_->stopQuestion(true)) == 0;
    };
    connect(updateTab_, &FirmwareUpdateTab::updateEnded, this, [this] {
        if (closeAfterUpdate_) {
            closeAfterUpdate_ = false;
            done(closeResult_);
        }
    });
}

QMargins TabDialog::savedFrame() const {
    const QVariantList edges = UserSettings().value(kFrameKey).toList();
    if (edges.size() != 4)
        return QMargins(0, style()->pixelMetric(QStyle::PM_TitleBarHeight), 0, 0);
    return QMargins(edges[0].toInt(), edges[1].toInt(), edges[2].toInt(), edges[3].toInt());
}

void TabDialog::fitFirstSize() {
    if (UserSettings().value(kGeometryKey).toRect().isValid())
        return;
    // The dialog then centres itself on the screen.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    resize(sizeHint().boundedTo(area.marginsRemoved(savedFrame()).size()));
}

void TabDialog::restorePlace() {
    const UserSettings settings;
    const QRect saved = settings.value(kGeometryKey).toRect();
    if (!saved.isValid()) {
        // Centred by the dialog, a window as high as the screen would put
        // its title bar above the screen's top.
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QMargins frame = savedFrame();
        setGeometry(moveInto(geometry().marginsAdded(frame), screen->availableGeometry())
                        .marginsRemoved(frame));
        return;
    }
    QScreen* screen = QGuiApplication::screenAt(saved.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QMargins frame = savedFrame();
    const QRect area = screen->availableGeometry();
    const QSize size =
        saved.size().boundedTo(area.marginsRemoved(frame).size()).expandedTo(minimumSizeHint());
    setGeometry(
        moveInto(QRect(saved.topLeft(), size).marginsAdded(frame), area).marginsRemoved(frame));
    if (settings.value(kMaximizedKey).toBool())
        setWindowState(windowState() | Qt::WindowMaximized);
}

void TabDialog::showEvent(QShowEvent* event) {
    // Placed when first shown rather than when made: setWindowFlags(), which
    // the program calls in between, would take the position for the frame's.
    if (!placed_ && !event->spontaneous()) {
        placed_ = true;
        restorePlace();
        // The frame is only a guess until the window manager has put its
        // own around the window (at twice the scale, its title bar is not
        // twice as high): once it has, the whole frame is kept on screen.
        QTimer::singleShot(kFrameSettleMs, this, &TabDialog::keepFrameOnScreen);
    }
    QDialog::showEvent(event);
}

void TabDialog::keepFrameOnScreen() {
    if (isMaximized() || isFullScreen())
        return;
    QScreen* screen = QGuiApplication::screenAt(frameGeometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect outer = frameGeometry();
    const QRect inside = moveInto(outer, screen->availableGeometry());
    if (inside.topLeft() != outer.topLeft())
        move(inside.topLeft());
}

void TabDialog::savePlace() {
    UserSettings settings;
    const bool maximized = isMaximized();
    settings.setValue(kMaximizedKey, maximized);
    settings.setValue(kGeometryKey, maximized ? normalGeometry() : geometry());
    // A maximized window may have lost its frame: the last one stays.
    if (maximized)
        return;
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    settings.setValue(kFrameKey,
                      QVariantList{inner.left() - outer.left(), inner.top() - outer.top(),
                                   outer.right() - inner.right(), outer.bottom() - inner.bottom()});
}

void TabDialog::showManual() {
    auto* viewer = findChild<HelpViewer*>();
    if (!viewer)
        viewer = new HelpViewer(this);
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
}

void TabDialog::done(int result) {
    // An update cut off between an erase and its write leaves the dumper
    // without firmware: nothing stops it, and the window stays in sight
    // until it is done, so that no one unplugs the dumper meanwhile.
    if (updateTab_->isRunning()) {
        tabWidget->setCurrentWidget(updateTab_);
        if (!closeAfterUpdate_)
            updateTab_->info(tr("The window closes when the firmware update is done."));
        closeAfterUpdate_ = true;
        closeResult_ = result;
        return;
    }
    // Info ends by itself in a moment; a dump or a save write is asked about.
    FamicomThread* worker = mainTab_->worker();
    if (worker->isRunning()) {
        const Question question = mainTab_->stopQuestion(true);
        if (!confirmQuit(this, question.title, question.text))
            return;
        // Cancelled now; the tab waits for the worker when it goes.
        worker->canceled();
    }
    savePlace();
    QDialog::done(result);
}
