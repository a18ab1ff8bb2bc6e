#include "app/window_class.h"

#include "product_facts.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {

// A connection of its own to the display the toolkit uses: a property is
// the server's, whoever sets it.
class WindowClass : public QObject {
  public:
    WindowClass() : connection_(xcb_connect(nullptr, nullptr)) {
        // Instance and class, each ended by a NUL, as ICCCM has them.
        value_ = QByteArray(product::kPackageName) + '\0' + product::kPackageName + '\0';
    }
    ~WindowClass() override { xcb_disconnect(connection_); }
    bool usable() const { return !xcb_connection_has_error(connection_); }

    void name(QWindow* window) {
        const xcb_window_t id = xcb_window_t(window->winId());
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS,
                            XCB_ATOM_STRING, 8, uint32_t(value_.size()), value_.constData());
        nameLeader(id);
        // A round trip: the property is set before the toolkit's connection
        // asks for the window to be mapped.
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

  private:
    // The client leader, the hidden window that stands for the program in
    // the session, takes its name from the application name too.
    void nameLeader(xcb_window_t window) {
        xcb_get_property_reply_t* leader = xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, atom("WM_CLIENT_LEADER"), XCB_ATOM_WINDOW, 0,
                             1),
            nullptr);
        if (leader && xcb_get_property_value_length(leader) == 4) {
            const xcb_window_t id = *static_cast<xcb_window_t*>(xcb_get_property_value(leader));
            const QByteArray name = product::kPackageName;
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME,
                                XCB_ATOM_STRING, 8, uint32_t(name.size()), name.constData());
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_NAME"),
                                atom("UTF8_STRING"), 8, uint32_t(name.size()), name.constData());
        }
        free(leader);
    }
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return atom;
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::PlatformSurface &&
            static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceCreated)
            if (QWindow* window = qobject_cast<QWindow*>(watched); window && window->isTopLevel())
                name(window);
        return false;
    }

    xcb_connection_t* connection_;
    QByteArray value_;
};

} // namespace

void nameWindowClass(QWidget& window) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto* naming = new WindowClass;
    if (!naming->usable()) {
        delete naming;
        return;
    }
    naming->setParent(qApp);
    qApp->installEventFilter(naming);
    // The window itself may have its surface already.
    if (QWindow* handle = window.windowHandle())
        naming->name(handle);
}
