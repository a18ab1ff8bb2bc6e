// The window's questions in widget tests: answered as a user pressing Enter
// would (the question's default), unless the test says otherwise, and
// kept for the test to look at.
#pragma once

#include "ui/question.h"

#include <QList>
#include <functional>

namespace testsupport {

struct Answers {
    QList<Question> asked;
    // The answer to give; none: the default.
    std::function<int(const Question&)> rule;
};

inline Answers& answers() {
    static Answers one;
    return one;
}

// From now on every question is answered here.
inline void answerInTests() {
    setAnswerer([](const Question& q) {
        answers().asked << q;
        return answers().rule ? answers().rule(q) : q.defaultAnswer;
    });
}

// The firmware update's question answered "Update", every other as Enter.
inline int updateYes(const Question& q) {
    return q.title == QLatin1String("Update Firmware") ? 0 : q.defaultAnswer;
}

} // namespace testsupport
