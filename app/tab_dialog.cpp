#include "app/tab_dialog.h"

#include "ui/dumper_status.h"
#include "ui/firmware_update_tab.h"
#include "ui/main_tab.h"
#include "ui/tab_about.h"

#include <QTabWidget>
#include <QVBoxLayout>

QString TabDialog::buildDate() {
    return QString::fromLatin1(__DATE__);
}

TabDialog::TabDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("VO Roduvo 3.0 build - ") + buildDate());
    tabWidget = new QTabWidget;
    tabWidget->addTab(new MainTab(), tr("MD"));
    tabWidget->addTab(new FirmwareUpdateTab(), tr("Update"));
    tabWidget->addTab(new TabAbout(), tr("About"));
    dumperStatus = new DumperStatusLine;
    auto* layout = new QVBoxLayout;
    layout->addWidget(tabWidget);
    layout->addWidget(dumperStatus);
    setLayout(layout);
}
