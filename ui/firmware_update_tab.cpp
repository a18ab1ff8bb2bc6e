#include "ui/firmware_update_tab.h"

#include "core/firmware_package.h"
#include "core/job_plan.h"
#include "core/update_thread.h"
#include "ui/console.h"
#include "ui/device_guard.h"
#include "ui/dumper_lookout.h"
#include "ui/elided_label.h"
#include "ui/log_menu.h"
#include "ui/progress_bar.h"
#include "ui/question.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

FirmwareUpdateTab::FirmwareUpdateTab() {
    console = new Console(this);
    new LogMenu(console);
    progress = new QProgressBar(this);
    updateButton = new QPushButton(tr("Update Firmware"), this);

    buttonBox = new QVBoxLayout;
    consoleBox = new QVBoxLayout;
    progressRow = new QHBoxLayout;
    mainLayout = new QVBoxLayout;
    buttonBox->addWidget(updateButton);
    consoleBox->addWidget(console);
    progressRow->addWidget(progress);
    mainLayout->addLayout(buttonBox);
    mainLayout->addLayout(consoleBox);
    mainLayout->addLayout(progressRow);
    setLayout(mainLayout);

    connect(updateButton, &QPushButton::clicked, this, &FirmwareUpdateTab::push_update);

    thread = new UpdateThread;
    connect(thread, &UpdateThread::set_progress, this, &FirmwareUpdateTab::setProgress);
    connect(thread, &UpdateThread::error, this, &FirmwareUpdateTab::print_error);
    connect(thread, &UpdateThread::log, this, &FirmwareUpdateTab::info);

    resetProgressBar(progress);
    connect(&DeviceGuard::instance(), &DeviceGuard::changed, this,
            &FirmwareUpdateTab::updateButtonState);

    console->appendLine(tr("First turn off anti-virus software."));
    console->appendLine(tr("Next press \"Update Firmware\" to update firmware."));
    console->appendLine(QStringLiteral("\r\n"));

    // The line under the button, from the lookout the dumper line follows.
    firmwareLine = new ElidedLabel(tr("Built in: %1").arg(builtInIdentity()), this);
    firmwareLine->setTextFormat(Qt::PlainText);
    firmwareLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    buttonBox->addWidget(firmwareLine);
    dumperLookout = DumperLookout::shared();
    connect(dumperLookout.get(), &DumperLookout::looked, this, &FirmwareUpdateTab::showFirmware);
    showFirmware();
}

FirmwareUpdateTab::~FirmwareUpdateTab() {
    if (thread->isRunning())
        thread->wait();
    // The worker has no parent: a QThread must not be deleted while it runs.
    delete thread;
}

void FirmwareUpdateTab::push_update() {
    if (running || DeviceGuard::instance().heldByOther(this) || !updateConfirmed())
        return;
    if (!DeviceGuard::instance().acquire(this))
        return;
    running = true;
    updateButton->setEnabled(false);
    JobOptions options;
    options.drives = drives_;
    thread->startPlan(JobPlan::firmwareUpdate(options));
    info(UpdateThread::launchText());
}

bool FirmwareUpdateTab::firmwareIsCurrent(const DumperProbe& probe) {
    const QString identity = DumperLookout::identityText(probe);
    const QString prefix = QString::fromLatin1(kApplicationIdentityPrefix);
    if (!identity.startsWith(prefix))
        return false;
    bool number = false;
    const int version = identity.mid(prefix.size(), 3).toInt(&number);
    return number && version >= int(firmwarePackage().version);
}

QString FirmwareUpdateTab::buttonText(const DumperProbe* probe) {
    if (probe && probe->holder.empty() && firmwareIsCurrent(*probe))
        return tr("Update Firmware") + tr(" (already current)");
    return tr("Update Firmware");
}

bool FirmwareUpdateTab::updateConfirmed() {
    // Nothing is written when no dumper answers, or when it runs the
    // built-in firmware: the update says so itself.
    if (!dumperLookout->found() || !dumperLookout->busyHolder().isEmpty() ||
        firmwareIsCurrent(dumperLookout->probe()))
        return true;
    QString current = DumperLookout::identityText(dumperLookout->probe());
    if (current.isEmpty())
        current = tr("not known");
    else if (dumperLookout->inBootloader())
        current = tr("%1 (in its bootloader: its firmware is not whole)").arg(current);
    Question q = Question::yesNo(
        tr("Update Firmware"),
        tr("Update the dumper's firmware from %1 to %2?").arg(current, builtInIdentity()),
        tr("&Update"), tr("&No"));
    q.icon = QMessageBox::Warning;
    q.details = tr("Do not unplug the dumper or close the window until the update is done: a "
                   "dumper cut off in the middle is left without firmware, in its bootloader, "
                   "until the update is run again.");
    return ask(this, q) == 0;
}

void FirmwareUpdateTab::info(QString text) {
    // The worker's lines carry the device's identity: plain text only.
    console->appendPlainLine(text);
}

void FirmwareUpdateTab::setEnabledButtons(bool stan) {
    updateButton->setEnabled(stan);
}

void FirmwareUpdateTab::setProgress(int ile, int max) {
    setProgressRange(progress, ile, max);
    if (running && max == kApplicationPages)
        progress->setFormat(tr("%1 of %2 pages").arg(ile).arg(max));
}

void FirmwareUpdateTab::print_error(int err) {
    if (thread->afterOutcome().isEmpty()) {
        console->appendOutcome(err, UpdateThread::outcomeText(0), UpdateThread::outcomeText(1));
    } else {
        // What the failure leaves to do, under its outcome, before the rule.
        console->appendPlainLine(UpdateThread::outcomeText(err));
        info(thread->afterOutcome());
        console->appendSeparator();
    }
    resetProgressBar(progress);
    running = false;
    DeviceGuard::instance().release(this);
    updateButtonState();
    // The update ends with a restart: the dumper comes back in a moment.
    dumperLookout->lookAfterJob();
    emit updateEnded();
}

void FirmwareUpdateTab::updateButtonState() {
    if (running)
        return;
    setEnabledButtons(!DeviceGuard::instance().heldByOther(this));
}

QString FirmwareUpdateTab::builtInIdentity() {
    return QString::fromLatin1(kApplicationIdentityPrefix) +
           QString::number(firmwarePackage().version);
}

QString FirmwareUpdateTab::firmwareText(const DumperProbe* probe, const QString& busyHolder) {
    if (!probe)
        return tr("No dumper connected · built in: %1").arg(builtInIdentity());
    QString identity = DumperLookout::identityText(*probe);
    if (identity.isEmpty())
        identity = tr("not known yet");
    else if (DumperLookout::inBootloader(*probe))
        identity = tr("%1 (in its bootloader: update it)").arg(identity);
    QString text = tr("Dumper firmware: %1 · built in: %2").arg(identity, builtInIdentity());
    if (!busyHolder.isEmpty())
        text += tr(" · busy with another job (%1)").arg(busyHolder);
    return text;
}

void FirmwareUpdateTab::showFirmware() {
    // While this program's job holds the dumper the lookout waits; the line
    // keeps what it last saw.
    if (dumperLookout->waiting())
        return;
    const DumperProbe* probe = dumperLookout->found() ? &dumperLookout->probe() : nullptr;
    firmwareLine->setText(firmwareText(probe, dumperLookout->busyHolder()));
    updateButton->setText(buttonText(probe));
}
