#include "ui/info_report.h"

#include "device/bus.h"
#include "device/device_link.h"

#include <QCoreApplication>
#include <cstring>

namespace {
QString tr(const char* text) { return QCoreApplication::translate("MainTab", text); }
} // namespace

InfoResult runInfoReport(InfoPrinter& out) {
    // Uncached reads land in this buffer: keep it sector-aligned.
    alignas(4096) char buffer[8192];
    memset(buffer, 0, sizeof buffer);

    if (!findDevice("c:")) {
        out.line(tr("Can not found dump device."));
        return InfoResult::NoDevice;
    }
    out.line(tr("--Device information--"));
    getDriveLabel(buffer);
    out.line(tr("Driver label: ") + QString::fromUtf8(buffer));
    getDeviceIdentity(buffer);
    out.line(tr("Device firmware: ") + QString::fromUtf8(buffer));
    out.line(QStringLiteral("\r\n"));

    if (initDevice() == 0) {
        out.line(tr("Initialize device error."));
        return InfoResult::InitError;
    }
    return InfoResult::Identified;
}
