// roduvo: the desktop program. One window, three tabs: MD (cartridge
// commands), Update (dumper firmware) and About.
#include "app/tab_dialog.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("fusion"));
    QCoreApplication::setOrganizationName(QStringLiteral("Dummy Project"));
    QCoreApplication::setApplicationName(QStringLiteral("Dummy name"));
    TabDialog window;
    window.setWindowFlags(Qt::Window);
    window.show();
    return app.exec();
}
