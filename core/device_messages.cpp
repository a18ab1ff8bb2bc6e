#include "core/device_messages.h"

#include <QCoreApplication>

namespace {
QString tr(const char* text) {
    return QCoreApplication::translate("DeviceSession", text);
}
} // namespace

QString dumperLockText(bool busy, const std::string& holderOrReason) {
    const QString text = QString::fromLocal8Bit(holderOrReason.c_str());
    if (busy)
        return tr("The dumper is busy with another job (%1).").arg(text);
    return tr("Can not lock the dumper: %1").arg(text);
}

QString dumperWaitText(const std::string& holder) {
    return tr("Waiting for the dumper: it is busy with another job (%1).")
        .arg(QString::fromLocal8Bit(holder.c_str()));
}

QString dumperInBootloaderText() {
    return tr("The dumper is waiting in its bootloader: run the firmware update to finish it.");
}
