// The note of a long job on the desktop: sent to the desktop's notification
// service over D-Bus, where there is one. Runs on a session bus of its own
// (dbus-run-session), on which the test itself is the notification service.
#include "product_facts.h"
#include "ui/job_notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QVariantMap>
#include <QWidget>
#include <QtTest>

// What org.freedesktop.Notifications.Notify receives.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    QStringList received;

  public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout) {
        Q_UNUSED(replaces);
        Q_UNUSED(actions);
        received << QStringList{app,
                                icon,
                                summary,
                                body,
                                QString::number(timeout),
                                hints.value("desktop-entry").toString()}
                        .join('|');
        return uint(received.size());
    }
};

class TestJobNotifier : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus (run under dbus-run-session)");
    }

    void noServiceNoNote() {
        QWidget window;
        JobNotifier notifier(&window);
        notifier.windowActive = [] { return false; };
        // No service, and offscreen no tray: the note is lost, quietly.
        QCOMPARE(notifier.way(), JobNotifier::Way::None);
        QVERIFY(!notifier.jobEnded(20000, "Dump", "Done"));
    }

    void aLongJobIsToldOnTheDesktop() {
        FakeNotifications service;
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.registerObject("/org/freedesktop/Notifications", &service,
                                   QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService("org.freedesktop.Notifications"));
        QWidget window;
        JobNotifier notifier(&window);
        notifier.windowActive = [] { return false; };
        QCOMPARE(notifier.way(), JobNotifier::Way::Desktop);
        QVERIFY(!notifier.jobEnded(9000, "Dump", "Done"));
        QVERIFY(notifier.jobEnded(12000, "Dump", "Done: Verdict: <good>"));
        QTRY_COMPARE(service.received.size(), 1);
        const QString id = QString::fromLatin1(product::kApplicationId);
        QCOMPARE(service.received[0],
                 "Roduvo|" + id + "|Dump|Done: Verdict: &lt;good&gt;|-1|" + id);
        bus.unregisterService("org.freedesktop.Notifications");
        bus.unregisterObject("/org/freedesktop/Notifications");
    }
};

QTEST_MAIN(TestJobNotifier)
#include "test_job_notifier.moc"
