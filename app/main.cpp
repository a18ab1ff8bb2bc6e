// roduvo: the desktop program. One window, three tabs: MD (cartridge
// commands), Update (dumper firmware) and About.
#include "app/command_line.h"
#include "app/window_class.h"
#include "core/user_folders.h"
#include "product_facts.h"
#include "ui/main_tab.h"
#include "ui/tab_dialog.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // --help and --version need no display.
    if (const std::optional<int> ended = handleOwnOptions(argc, argv))
        return *ended;
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("fusion"));
    QCoreApplication::setOrganizationName(QString::fromUtf8(product::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromUtf8(product::kApplicationName));
    // The window names the installed desktop entry, whose name and icon the
    // desktop then shows (on Wayland it would otherwise carry the bare
    // program name, which names no entry).
    QGuiApplication::setDesktopFileName(QString::fromLatin1(product::kApplicationId));
    // Files an older release kept in the toolkit's folders move to the
    // product's own before the window reads its settings there.
    const QString moved = moveOldUserFiles();
    TabDialog window;
    window.setWindowFlags(Qt::Window);
    if (!moved.isEmpty())
        window.mainTab()->info(moved);
    // On X11 the window's class is the desktop entry's StartupWMClass too.
    nameWindowClass(window);
    window.show();
    return app.exec();
}
