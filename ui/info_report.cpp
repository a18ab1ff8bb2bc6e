#include "ui/info_report.h"

#include "device/bus.h"
#include "device/device_link.h"
#include "device/identify.h"

#include <QCoreApplication>
#include <cstring>

namespace {
QString tr(const char* text) {
    return QCoreApplication::translate("MainTab", text);
}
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
    if (deviceHooks().busRead(0, reinterpret_cast<uint8_t*>(buffer), sizeof buffer) !=
        int32_t(sizeof buffer)) {
        out.line(tr("Read ROM error."));
        return InfoResult::ReadError;
    }

    CartridgeInfo info;
    if (identifyCartridge(reinterpret_cast<const uint8_t*>(buffer), &info) == 0) {
        out.line(tr("Can not auto detect cartridge information."));
        out.line(tr("Make sure:"));
        out.line(tr(" 1.Insert a MD/GENS cartridge."));
        out.line(tr(" 2.Turn off anti-virus software."));
        out.line(tr(" 3.Cartrodge damaged or dirty."));
        out.line(tr(" 4.Unknow cartridge(Try to set by yourself)."));
        out.line(tr(" 5.Click <info> again to retry."));
        out.separator();
        return InfoResult::NotIdentified;
    }
    out.line(tr("--MD/GENS Cartridge information--"));
    out.line(tr("Title: ") + info.title);
    out.line(tr("Year: ") + info.year);
    out.line(tr("Publisher: ") + info.publisher);
    out.line(tr("Alt Title: ") + info.altTitle);
    out.line(tr("Size: ") + QString::number(info.size / 1024) + tr("KB"));
    out.presetRomSize(info.size);
    out.separator();
    // A 40 Mbit cartridge is taken for an SSF2 board; the Info command never
    // picks HOMEBREW, only the user does.
    out.presetMapperType(info.size == 0x500000 ? 1 : 0);
    return InfoResult::Identified;
}
