#include "ui/job_notifier.h"

#include "product_facts.h"

#include <QApplication>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QWidget>

#ifdef RODUVO_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>
#endif

namespace {

#ifdef RODUVO_HAVE_DBUS
const QString kService = QStringLiteral("org.freedesktop.Notifications");

bool desktopServiceThere() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    return bus.interface()->isServiceRegistered(kService).value();
}
#endif

} // namespace

JobNotifier::JobNotifier(QWidget* window) : QObject(window), window_(window) {
    windowActive = [this] { return window_ && window_->window()->isActiveWindow(); };
}

JobNotifier::~JobNotifier() = default;

JobNotifier::Way JobNotifier::way() const {
#ifdef RODUVO_HAVE_DBUS
    if (desktopServiceThere())
        return Way::Desktop;
#endif
    if (QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages())
        return Way::Tray;
    return Way::None;
}

bool JobNotifier::jobEnded(qint64 elapsedMs, const QString& title, const QString& text) {
    if (elapsedMs <= kLongJobMs || windowActive())
        return false;
    if (sink_) {
        sink_(title, text);
        return true;
    }
    return sendToDesktop(title, text);
}

bool JobNotifier::sendToDesktop(const QString& title, const QString& text) {
    switch (way()) {
    case Way::Desktop: {
#ifdef RODUVO_HAVE_DBUS
        QDBusMessage call = QDBusMessage::createMethodCall(
            kService, QStringLiteral("/org/freedesktop/Notifications"), kService,
            QStringLiteral("Notify"));
        // app_name, replaces_id, app_icon, summary, body, actions, hints,
        // expire_timeout (-1: the server's). The body is plain text to us;
        // servers may read markup in it.
        // The icon and the entry are the installed desktop entry's.
        const QString id = QString::fromLatin1(product::kApplicationId);
        QVariantMap hints;
        hints.insert(QStringLiteral("desktop-entry"), id);
        call << QStringLiteral("Roduvo") << 0u << id << title << text.toHtmlEscaped()
             << QStringList() << hints << -1;
        return QDBusConnection::sessionBus().send(call);
#else
        return false;
#endif
    }
    case Way::Tray:
        if (!tray_) {
            tray_ = new QSystemTrayIcon(this);
            QIcon icon = window_ ? window_->window()->windowIcon() : QIcon();
            if (icon.isNull())
                icon = QApplication::windowIcon();
            tray_->setIcon(icon);
        }
        tray_->show();
        tray_->showMessage(title, text);
        return true;
    case Way::None:
        break;
    }
    return false;
}
