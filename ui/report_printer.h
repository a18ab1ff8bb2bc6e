// The lines of a job as the MD tab prints them. A ROM dump's verdict is the
// line a person looks for: it stands out (Console::appendStrongLine), and
// the report's "Hint:" lines, which come before it, wait for it and follow
// it. Any other line, or the end of the job, lets waiting hints through in
// their order. Every line is plain text.
#pragma once

#include <QStringList>

class Console;

class ReportPrinter {
  public:
    explicit ReportPrinter(Console* console) : console_(console) {}

    void print(const QString& line);
    // The job is over: hints that no verdict followed go out.
    void finish();
    // The last verdict line printed ("Verdict: good"), empty when none
    // since clearVerdict().
    const QString& lastVerdict() const { return verdict_; }
    void clearVerdict() { verdict_.clear(); }

  private:
    void releaseHints();

    Console* console_;
    QStringList hints_;
    QString verdict_;
};
