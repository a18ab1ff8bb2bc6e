#include "worker/famicom_thread.h"

#include "device/bus.h"
#include "device/device_link.h"
#include "platform/platform.h"
#include "worker/dat_file.h"
#include "worker/dump_check.h"
#include "worker/script_host.h"

#include <QCoreApplication>
#include <QStandardPaths>

FamicomThread::FamicomThread(QObject* parent) : QThread(parent) {}

FamicomThread::~FamicomThread() = default;

QStringList FamicomThread::defaultDatFiles() {
    return DatIndex::findDats({QCoreApplication::applicationDirPath() + QStringLiteral("/dat"),
                               QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                                   QStringLiteral("/dat")});
}

void FamicomThread::canceled() {
    cancelRequested = 1;
}

void FamicomThread::finish(int err) {
    emit set_progress(1, 1);
    emit error(err);
}

void FamicomThread::reportOnImage() {
    QStringList lines;
    if (operation == DumpRom) {
        const size_t size = size_t(bytesExpected);
        const ImageHashes hashes = hashImage(jobBuffer, size);
        DatFacts facts;
        if (!datFiles.isEmpty()) {
            DatIndex dats;
            for (const QString& file : datFiles) {
                QString problem;
                if (!dats.load(file, &problem))
                    emit log(tr("DAT file error: ") + problem);
            }
            facts.haveDats = true;
            facts.matchedGame = dats.match(hashes.sha1Hex, hashes.crc32, qint64(size));
        }
        lines = romReport(jobBuffer, size, hashes, facts).lines;
    } else {
        lines = saveReport(jobBuffer, size_t(bytesExpected));
    }
    for (const QString& line : lines)
        emit log(line);
}

void FamicomThread::run() {
    cancelRequested = 0;
    bytesDone = 0;
    jobBuffer = nullptr;
    const bool ok = performJob();
    platform::freeAligned(jobBuffer);
    jobBuffer = nullptr;
    finish(ok ? 1 : 0);
}

bool FamicomThread::performJob() {
    if (!findDevice("c:")) {
        emit log(tr("Can not found device."));
        return false;
    }
    if (initDevice() == 0) {
        emit log(tr("Initialize device error."));
        return false;
    }

    const bool image = operation == DumpRom || operation == DumpSave;
    if (image) {
        const uint32_t size = operation == DumpRom ? romSize : saveSize;
        // The natives read uncached straight into this buffer, so it is
        // sector-aligned; it starts zeroed so that bytes no read reached
        // are not left over from some earlier use of the memory.
        jobBuffer =
            size <= 0x7FFFFFFFu ? static_cast<uint8_t*>(platform::allocAligned(size)) : nullptr;
        if (!jobBuffer) {
            emit log(tr("Not enough memory for a dump of %1 bytes.").arg(size));
            return false;
        }
        bytesExpected = int32_t(size);
    }

    // The script host logs its own reasons for failing.
    if (!run_mapper_script(this))
        return false;
    if (!image)
        return true;

    // The image goes to a temporary file that replaces the destination only
    // when it is complete: an existing file survives any failure.
    const QByteArray path = outputPath.toLocal8Bit();
    if (path.isEmpty() || platform::replaceFile(path.constData(), jobBuffer,
                                                size_t(bytesExpected)) != size_t(bytesExpected)) {
        emit log(tr("Save file error.") + outputPath);
        return false;
    }
    reportOnImage();
    return true;
}
