// Who is using the dumper right now. The MD tab and the Update tab both
// drive the one device; while either works with it, the other keeps its
// buttons that start device work disabled.
#pragma once

#include <QObject>
#include <QPointer>

class DeviceGuard : public QObject {
    Q_OBJECT
  public:
    static DeviceGuard& instance();

    // Takes the device for owner; false when someone else holds it.
    bool acquire(QObject* owner);
    // Gives it back (only the holder can).
    void release(QObject* owner);
    // True when the device is held by anyone but me.
    bool heldByOther(const QObject* me) const;
    // True when anyone holds it: no device file may be touched then.
    bool held() const { return !holder_.isNull(); }

  signals:
    void changed();

  private:
    QPointer<QObject> holder_;
};
