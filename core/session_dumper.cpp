#include "core/cartridge_job.h"

#include "device/bus_port.h"
#include "device/device_session.h"

SessionDumper::SessionDumper(std::shared_ptr<DeviceSession> session,
                             const std::optional<platform::DriveList>& drives)
    : handedIn_(session != nullptr),
      session_(session ? std::move(session)
                       : std::make_shared<DeviceSession>(
                             drives ? *drives : platform::DriveList::fromEnvironment())) {}

SessionDumper::~SessionDumper() {
    close();
}

JobDumper::Open SessionDumper::open() {
    if (session_->ready())
        return Open::Ready;
    switch (session_->open("c:")) {
    case DeviceSession::Open::Ready:
        return Open::Ready;
    case DeviceSession::Open::NoDevice:
        return Open::NoDevice;
    case DeviceSession::Open::Busy:
        return Open::Busy;
    case DeviceSession::Open::LockFailed:
        break;
    }
    return Open::LockFailed;
}

bool SessionDumper::ready() const {
    return session_->ready();
}

std::string SessionDumper::holder() const {
    return session_->holder();
}

bool SessionDumper::inBootloader() const {
    return ::inBootloader(session_->link());
}

std::string SessionDumper::folder() const {
    return session_->link().folder();
}

bool SessionDumper::initialised() const {
    return session_->initialised();
}

void SessionDumper::markInitialised() {
    session_->markInitialised();
}

InfoOutcome SessionDumper::info(InfoPrinter& out, const DatSource& dats, const QString& note) {
    return runInfoReport(out, *session_, dats, note, probeFlash_);
}

BusPort* SessionDumper::bus() {
    if (!session_->ready() || session_->init() == 0)
        return nullptr;
    if (!bus_)
        bus_ = std::make_unique<LinkBusPort>(session_->link());
    return bus_.get();
}

void SessionDumper::close() {
    bus_.reset();
    if (!handedIn_)
        session_->close();
}
