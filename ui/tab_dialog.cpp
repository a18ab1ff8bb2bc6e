#include "ui/tab_dialog.h"

#include "product_facts.h"
#include "ui/dumper_lookout.h"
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
    setWindowTitle(tr("VO Roduvo %1 build - ").arg(QString::fromUtf8(product::kVersion)) +
                   buildDate());
    tabWidget = new QTabWidget;
    auto* mainTab = new MainTab();
    tabWidget->addTab(mainTab, tr("MD"));
    tabWidget->addTab(new FirmwareUpdateTab(), tr("Update"));
    tabWidget->addTab(new TabAbout(), tr("About"));
    dumperStatus = new DumperStatusLine;
    // A name proposed from the last Info holds only while that dumper stays.
    connect(dumperStatus->lookout(), &DumperLookout::looked, mainTab, [this, mainTab] {
        const DumperLookout* lookout = dumperStatus->lookout();
        mainTab->dumperChanged(lookout->found() ? QString::fromStdString(lookout->probe().folder)
                                                : QString());
    });
    auto* layout = new QVBoxLayout;
    layout->addWidget(tabWidget);
    layout->addWidget(dumperStatus);
    setLayout(layout);
}
