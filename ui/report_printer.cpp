#include "ui/report_printer.h"

#include "ui/console.h"

namespace {

// The verdict lines of a ROM dump's report (core/dump_check.cpp).
const QString kVerified = QStringLiteral("Verdict: verified");
const QString kGood = QStringLiteral("Verdict: good");
const QString kSuspect = QStringLiteral("Verdict: suspect");
const QString kHint = QStringLiteral("Hint: ");

} // namespace

void ReportPrinter::print(const QString& line) {
    if (line.startsWith(kHint)) {
        hints_ << line;
        return;
    }
    // A verified verdict names its source: "Verdict: verified (md.dat)".
    if (line.startsWith(kVerified) || line == kGood || line == kSuspect) {
        const auto tone = line == kSuspect ? Console::Tone::Bad : Console::Tone::Good;
        verdict_ = line;
        console_->appendStrongLine(line, tone);
        releaseHints(); // under the verdict, its reasons
        return;
    }
    releaseHints();
    console_->appendPlainLine(line);
}

void ReportPrinter::finish() {
    releaseHints();
}

void ReportPrinter::releaseHints() {
    for (const QString& hint : hints_)
        console_->appendPlainLine(hint);
    hints_.clear();
}
