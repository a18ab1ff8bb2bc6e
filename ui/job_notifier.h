// Tells the desktop that a long job has ended while the user looks at
// another window: a job of more than ten seconds, ended while the main
// window is not the active one. It goes to the desktop's notification
// service (org.freedesktop.Notifications over D-Bus) when there is one,
// else to a balloon of a tray icon when there is a tray, else nowhere: a
// desktop without either loses nothing but the note.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QSystemTrayIcon;
class QWidget;

class JobNotifier : public QObject {
    Q_OBJECT
  public:
    // Jobs longer than this are told.
    static constexpr qint64 kLongJobMs = 10000;

    // window: whose being active keeps the note back.
    explicit JobNotifier(QWidget* window);
    ~JobNotifier() override;

    // A job that took elapsedMs has ended: its title ("Dump") and what it
    // came to. True when it was told.
    bool jobEnded(qint64 elapsedMs, const QString& title, const QString& text);

    // How notes go out.
    enum class Way { None, Desktop, Tray };
    Way way() const;

    // Where notes go instead (tests); an empty one restores the desktop's.
    using Sink = std::function<void(const QString& title, const QString& text)>;
    void setSink(Sink sink) { sink_ = std::move(sink); }
    // Whether the window is the active one; its isActiveWindow() unless
    // replaced (tests).
    std::function<bool()> windowActive;

  private:
    bool sendToDesktop(const QString& title, const QString& text);

    QWidget* window_;
    Sink sink_;
    QSystemTrayIcon* tray_ = nullptr;
};
