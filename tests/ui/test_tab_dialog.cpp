#include "ui/tab_dialog.h"
#include "ui/product_info.h"
#include "ui/tab_about.h"

#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>
#include <QTabWidget>
#include <QtTest>

class TestTabDialog : public QObject {
    Q_OBJECT
  private slots:
    void titleCarriesTheBuildDate() {
        TabDialog d;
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
        QCOMPARE(QString(tabs->widget(0)->metaObject()->className()), QString("MainTab"));
        QCOMPARE(QString(tabs->widget(1)->metaObject()->className()), QString("FirmwareUpdateTab"));
        QCOMPARE(QString(tabs->widget(2)->metaObject()->className()), QString("TabAbout"));
        QCOMPARE(tabs->currentIndex(), 0);
    }

    void escapeClosesTheWindow() {
        TabDialog d;
        d.setWindowFlags(Qt::Window);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTest::keyClick(&d, Qt::Key_Escape);
        QTRY_VERIFY(!d.isVisible());
    }

    void aboutPage() {
        TabAbout about;
        auto* box = about.findChild<QGroupBox*>();
        QCOMPARE(box->title(), QString("Yarik Cartridge Driver/Dumper"));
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
