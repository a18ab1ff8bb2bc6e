// The questions the window asks before something that may lose data. Each
// one names its answers and which of them Enter and Escape give: the safe
// one (No, keep what is there), unless the question is about which of two
// safe ways to take (a dump's size), where it is the cartridge's own.
//
// Every question goes through ask(); a test puts an answerer in its place
// and sees the question as it would be shown.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QVector>
#include <functional>

struct Question {
    struct Answer {
        QString text;
        QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
    };
    QString title;
    QString text;
    QString details; // a second paragraph, or empty
    QMessageBox::Icon icon = QMessageBox::Question;
    QVector<Answer> answers;
    int defaultAnswer = 0; // Enter
    int escapeAnswer = 0;  // Escape, or closing the box

    // Yes and No, No the default and Escape's.
    static Question yesNo(const QString& title, const QString& text, const QString& yes,
                          const QString& no);
};

// The index of the answer given.
int ask(QWidget* parent, const Question& question);

// Takes back the question ask() is showing, if any: what it asked about
// has ended. ask() then gives its Escape answer.
void withdrawQuestion();

// The message box that ask() shows, its default and Escape buttons set.
QMessageBox* questionBox(QWidget* parent, const Question& question);

// Answers every question from now on (tests); an empty one restores the
// message box.
using Answerer = std::function<int(const Question&)>;
void setAnswerer(Answerer answerer);
