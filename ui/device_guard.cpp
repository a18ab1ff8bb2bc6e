/*
 * Keeps one holder at a time and signals every successful take or release; a holder destroyed
 * without releasing frees the device with no signal.
 */
#include "ui/device_guard.h"

DeviceGuard& DeviceGuard::instance() {
    static DeviceGuard guard;
    return guard;
}

bool DeviceGuard::acquire(QObject* owner) {
    if (holder_ && holder_ != owner)
        return false;
    holder_ = owner;
    emit changed();
    return true;
}

void DeviceGuard::release(QObject* owner) {
    if (holder_ != owner)
        return;
    holder_ = nullptr;
    emit changed();
}

bool DeviceGuard::heldByOther(const QObject* me) const {
    return holder_ && holder_ != me;
}
