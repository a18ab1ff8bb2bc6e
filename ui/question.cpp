#include "ui/question.h"

#include <QAbstractButton>
#include <QPointer>
#include <QPushButton>
#include <QVariant>

namespace {

Answerer& answerer() {
    static Answerer one;
    return one;
}

QPointer<QMessageBox>& shown() {
    static QPointer<QMessageBox> box;
    return box;
}

} // namespace

Question Question::yesNo(const QString& title, const QString& text, const QString& yes,
                         const QString& no) {
    Question q;
    q.title = title;
    q.text = text;
    q.answers = {{yes, QMessageBox::YesRole}, {no, QMessageBox::NoRole}};
    q.defaultAnswer = 1;
    q.escapeAnswer = 1;
    return q;
}

QMessageBox* questionBox(QWidget* parent, const Question& question) {
    auto* box = new QMessageBox(question.icon, question.title, question.text, QMessageBox::NoButton,
                                parent);
    // Cartridge titles and file names are never markup.
    box->setTextFormat(Qt::PlainText);
    if (!question.details.isEmpty())
        box->setInformativeText(question.details);
    for (int i = 0; i < question.answers.size(); ++i) {
        QPushButton* button = box->addButton(question.answers[i].text, question.answers[i].role);
        button->setProperty("answer", i);
        if (i == question.defaultAnswer)
            box->setDefaultButton(button);
        if (i == question.escapeAnswer)
            box->setEscapeButton(button);
    }
    return box;
}

int ask(QWidget* parent, const Question& question) {
    if (answerer())
        return answerer()(question);
    QMessageBox* box = questionBox(parent, question);
    QPointer<QMessageBox> before = shown();
    shown() = box;
    box->exec();
    shown() = before;
    QAbstractButton* clicked = box->clickedButton();
    const int answer = clicked ? clicked->property("answer").toInt() : question.escapeAnswer;
    delete box;
    return answer;
}

void withdrawQuestion() {
    if (QMessageBox* box = shown())
        box->done(QDialog::Rejected);
}

void setAnswerer(Answerer one) {
    answerer() = std::move(one);
}
