#include "ui/console.h"

#include "contrast.h"

#include <QCheckBox>
#include <QScrollBar>
#include <QTextBlock>
#include <QtTest>
#include <memory>

using testsupport::contrast;

namespace {
// A rule is a property of a block's format and not text, so toPlainText() cannot reveal one and
// the blocks are searched instead.
bool hasRule(const Console& c) {
    for (QTextBlock b = c.document()->begin(); b.isValid(); b = b.next())
        if (b.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
            return true;
    return false;
}

// Messages as the tabs send them: "P:" marks a plain one.
void send(Console& c, const QString& message) {
    // The two marker characters are cut off before sending, so "P:<b>title</b>" reaches
    // appendPlainLine() as "<b>title</b>".
    if (message.startsWith("P:"))
        c.appendPlainLine(message.mid(2));
    else
        c.appendLine(message);
}

// Formats are left out: a paragraph that only carries a rule comes back as an empty string, but
// still counts as one.
QStringList paragraphsOf(const QTextDocument* doc) {
    QStringList texts;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        texts << b.text();
    return texts;
}

// Every paragraph the messages make, in a bare document: one paragraph per
// message, HTML where the toolkit takes it for HTML.
QStringList allParagraphs(const QStringList& messages) {
    QTextDocument doc;
    QTextCursor cursor(&doc);
    for (int i = 0; i < messages.size(); ++i) {
        // A new document already has one empty paragraph, which the first message fills. Inserting
        // a block before it too would put every later index off by one.
        if (i > 0)
            cursor.insertBlock();
        const QString& m = messages[i];
        if (m.startsWith("P:"))
            cursor.insertText(m.mid(2));
        else if (Qt::mightBeRichText(m))
            cursor.insertHtml(m);
        else
            cursor.insertText(m);
    }
    return paragraphsOf(&doc);
}

// A desktop palette with light text on dark backgrounds.
QPalette darkPalette() {
    QPalette dark;
    // setColor() without a colour group sets the role for the active, inactive and disabled groups
    // alike, so the test can check all three.
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        dark.setColor(role, QColor(40, 40, 40));
    dark.setColor(QPalette::AlternateBase, QColor(60, 60, 60));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(role, QColor(230, 230, 230));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    return dark;
}

// What the base class holds, without the messages still waiting.
int paragraphsIn(const Console& c) {
    // The qualified call goes past Console's own document(), which would first put the waiting
    // messages in and so hide that they were waiting.
    return c.QTextEdit::document()->blockCount();
}
} // namespace

class TestConsole : public QObject {
    Q_OBJECT
  private slots:
    void appearance() {
        Console c;
        QCOMPARE(c.minimumWidth(), 400);
        QVERIFY(c.isReadOnly());
        QCOMPARE(c.palette().color(QPalette::Active, QPalette::Base), QColor(112, 146, 190));
        // The inactive group is checked too, so that the background stays the same when the window
        // loses focus.
        QCOMPARE(c.palette().color(QPalette::Inactive, QPalette::Base), QColor(112, 146, 190));
        QCOMPARE(c.font().family(), QString("Courier"));
        QCOMPARE(c.font().pointSize(), 9);
    }

    // Its own background comes with its own text colour, and follows the
    // desktop's palette: under a dark one, set before the console is made
    // or after, it is dark with light text, as readable as on the light.
    void readsUnderADarkPalette_data() {
        QTest::addColumn<bool>("paletteFirst");
        QTest::newRow("dark palette, then the console") << true;
        QTest::newRow("the console, then a dark palette") << false;
    }
    void readsUnderADarkPalette() {
        QFETCH(bool, paletteFirst);
        const QPalette desktop = QApplication::palette();
        struct Restore {
            QPalette palette;
            ~Restore() { QApplication::setPalette(palette); }
        } restore{desktop};
        std::unique_ptr<Console> c;
        if (!paletteFirst)
            c = std::make_unique<Console>();
        QApplication::setPalette(darkPalette());
        if (paletteFirst)
            c = std::make_unique<Console>();
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            const QColor base = c->palette().color(group, QPalette::Base);
            const QColor text = c->palette().color(group, QPalette::Text);
            QVERIFY2(base.lightness() < 128, qPrintable(base.name()));
            QVERIFY(base != QApplication::palette().color(group, QPalette::Base));
            QVERIFY2(contrast(text, base) >= 4.5, qPrintable(text.name()));
        }
    }

    // A strong line: bold white on a colour of its own that tells good news
    // from bad; the messages after it are as they were before it.
    void strongLinesStandOut_data() {
        QTest::addColumn<bool>("good");
        QTest::addColumn<bool>("dark");
        QTest::newRow("good news") << true << false;
        QTest::newRow("bad news") << false << false;
        QTest::newRow("good news, dark palette") << true << true;
        QTest::newRow("bad news, dark palette") << false << true;
    }
    void strongLinesStandOut() {
        QFETCH(bool, good);
        QFETCH(bool, dark);
        const QPalette desktop = QApplication::palette();
        struct Restore {
            QPalette palette;
            ~Restore() { QApplication::setPalette(palette); }
        } restore{desktop};
        if (dark)
            QApplication::setPalette(darkPalette());
        Console c;
        c.appendLine("before");
        c.appendStrongLine("Verdict: X", good ? Console::Tone::Good : Console::Tone::Bad);
        c.appendPlainLine("plain after");
        c.appendLine("auto after");
        c.appendSeparator();
        QVERIFY(c.toPlainText().startsWith("before\nVerdict: X\nplain after\nauto after\n"));
        const QTextBlock strong = c.document()->findBlockByNumber(1);
        const QTextCharFormat format = strong.begin().fragment().charFormat();
        QCOMPARE(strong.begin().fragment().text(), QString("Verdict: X"));
        QCOMPARE(format.fontWeight(), int(QFont::Bold));
        const QColor text = format.foreground().color();
        const QColor back = format.background().color();
        const QColor base = c.palette().color(QPalette::Base);
        QVERIFY2(contrast(text, back) >= 4.5, qPrintable(text.name() + " on " + back.name()));
        QVERIFY2(contrast(back, base) >= 3, qPrintable(back.name()));
        if (good)
            QVERIFY2(back.green() > 2 * back.red() && back.green() > 2 * back.blue(),
                     qPrintable(back.name()));
        else
            QVERIFY2(back.red() > 2 * back.green() && back.red() > 2 * back.blue(),
                     qPrintable(back.name()));

        const QTextCharFormat before = c.document()->firstBlock().begin().fragment().charFormat();
        for (int i : {2, 3}) {
            const QTextBlock block = c.document()->findBlockByNumber(i);
            const QTextCharFormat after = block.begin().fragment().charFormat();
            QCOMPARE(after.fontWeight(), before.fontWeight());
            QVERIFY(!after.hasProperty(QTextFormat::BackgroundBrush));
            QVERIFY(!after.hasProperty(QTextFormat::ForegroundBrush));
        }
        QVERIFY(hasRule(c));
    }

    void separatorDrawsARule() {
        Console c;
        c.appendLine("first");
        // Shows that an ordinary message brings no rule, so the check after the separator can only
        // succeed because of the separator.
        QVERIFY(!hasRule(c));
        c.appendLine("<hr><br>");
        QVERIFY(hasRule(c));
        QVERIFY(!c.toPlainText().contains("<hr>"));
    }

    void textThatIsNoMarkupShowsAsWritten() {
        Console c;
        // Parsed as HTML, the leading space and the unknown tag would both disappear from the
        // text.
        c.appendLine(" 5.Click <info> again to retry.");
        QCOMPARE(c.toPlainText(), QString(" 5.Click <info> again to retry."));
    }

    void lineFeedsAndBlankLines() {
        Console c;
        c.appendLine("Reading data from ROM to file:\n/tmp/a.md");
        c.appendLine("\r\n");
        c.appendLine("next");
        const QStringList lines = c.toPlainText().split('\n');
        QCOMPARE(lines.value(0), QString("Reading data from ROM to file:"));
        QCOMPARE(lines.value(1), QString("/tmp/a.md"));
        // Trimmed so that a leftover carriage return still counts as blank. How many blank lines
        // precede "next" is left open; the last line is looked up from the end.
        QVERIFY(lines.value(2).trimmed().isEmpty());
        QCOMPARE(lines.last(), QString("next"));
    }

    // Texts from the device, the cartridge and scripts never become markup.
    void plainLinesStayPlain_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("image") << "Title: <img src=\"http://example.org/x.png\">";
        QTest::newRow("leading tag") << "<b>bold</b>";
        QTest::newRow("rule") << "<hr><br>";
        // Decoded as HTML, this row would read "<b> and &", so comparing the plain text catches
        // entities as well as tags.
        QTest::newRow("entity") << "&lt;b&gt; and &amp;";
    }
    void plainLinesStayPlain() {
        QFETCH(QString, text);
        Console c;
        c.appendLine("start");
        c.appendPlainLine(text);
        QCOMPARE(c.toPlainText(), "start\n" + text);
        QVERIFY(!hasRule(c));
        // toHtml() escapes a literal "<" as "&lt;", so "<img" can appear only if a real image was
        // inserted.
        QVERIFY(!c.toHtml().contains("<img"));
        QVERIFY(!c.toHtml().contains("<b>"));
    }

    void newMessagesScrollToTheEnd() {
        Console c;
        // Small enough that 100 lines overflow the view; without a scroll range the test could not
        // tell following from standing still.
        c.resize(420, 120);
        c.show();
        for (int i = 0; i < 100; ++i)
            c.appendLine(QString("line %1").arg(i));
        // The view follows the cursor to the newest line.
        const auto newestVisible = [&] {
            // cursorRect() is in viewport coordinates, so it can be compared with the viewport's
            // rectangle directly.
            return c.verticalScrollBar()->value() > 0 &&
                   c.viewport()->rect().contains(c.cursorRect());
        };
        c.verticalScrollBar()->setValue(0);
        QVERIFY(!newestVisible());
        c.appendLine("newest");
        QVERIFY(newestVisible());
        c.verticalScrollBar()->setValue(0);
        c.appendPlainLine("plain newest");
        QVERIFY(newestVisible());
        QVERIFY(c.textCursor().atEnd());
    }

    // A short log at the end of a job: the strong line (a verdict) with the
    // lines after it stays in view, once; after that the log follows its
    // newest line again.
    void theStrongLineStaysInView() {
        Console c;
        c.resize(420, 90);
        c.show();
        for (int i = 0; i < 50; ++i)
            c.appendLine(QString("line %1").arg(i));
        c.appendStrongLine("Verdict: suspect", Console::Tone::Bad);
        for (int i = 0; i < 8; ++i)
            c.appendPlainLine(QString("Hint: %1").arg(i));
        QTextCursor verdict(c.document()->findBlockByNumber(50));
        QCOMPARE(verdict.block().text(), QString("Verdict: suspect"));
        QVERIFY(c.cursorRect(verdict).top() < 0);
        c.keepStrongLineInView();
        const int top = c.cursorRect(verdict).top();
        QVERIFY2(top >= 0 && top < c.viewport()->height(), qPrintable(QString::number(top)));
        // Once only: a later call leaves the view alone.
        c.appendLine("next job");
        c.keepStrongLineInView();
        QVERIFY(c.viewport()->rect().contains(c.cursorRect()));
    }

    // A burst waits for the next turn of the event loop and goes in as one
    // edit; a reader sees it at once all the same.
    void aBurstGoesInAsOneEdit() {
        Console c;
        int edits = 0;
        // Connected while the console is empty. contentsChange comes once for each edit, so it
        // tells many insertions from one joined edit.
        connect(c.document(), &QTextDocument::contentsChange, [&] { ++edits; });
        // The first kShownAtOnce messages make one edit each and the other 500 share a single one.
        // The counts below need 2 * burst + 1 to stay within Console::kMaxLines, or trimming would
        // change them.
        const int burst = Console::kShownAtOnce + 500;
        for (int i = 0; i < burst; ++i)
            c.appendPlainLine(QString("line %1").arg(i));
        QCOMPARE(edits, Console::kShownAtOnce);
        QCOMPARE(paragraphsIn(c), Console::kShownAtOnce);
        QTRY_COMPARE(paragraphsIn(c), burst); // the next turn
        QCOMPARE(edits, Console::kShownAtOnce + 1);
        QVERIFY(c.textCursor().atEnd());

        // A turn later, messages go in as they come again.
        c.appendPlainLine("after the burst");
        QCOMPARE(paragraphsIn(c), burst + 1);
        QCOMPARE(edits, Console::kShownAtOnce + 2);

        for (int i = 0; i < burst; ++i)
            c.appendPlainLine(QString("second %1").arg(i));
        // The total is burst + 1 + burst, but part of the second burst is still waiting, so the
        // base class holds fewer. toPlainText() must show them all regardless.
        QVERIFY(paragraphsIn(c) < 2 * burst + 1);
        QCOMPARE(c.toPlainText().split('\n').size(), 2 * burst + 1);
        QVERIFY(c.toPlainText().endsWith(QString("second %1").arg(burst - 1)));
    }

    // Messages put in together make the same document as one at a time.
    void aBurstLooksLikeMessagesOneByOne() {
        // Plain text follows rules and bold markup on purpose: a format that leaks into the next
        // message would show up in the HTML comparison.
        const QStringList messages = {"Yarik Driver Series for MD 3.0 started.",
                                      "Not all functions support all dumper device.\r\n",
                                      "\r\n",
                                      "P:<b>title</b>",
                                      "Reading data from ROM to file:\n/tmp/a.md",
                                      "<hr><br>",
                                      "after the rule",
                                      "P:&amp; plain",
                                      "<b>bold</b>",
                                      "P:after bold",
                                      ">Success!",
                                      "<hr><br>",
                                      "<hr><br>"};
        Console oneByOne;
        for (int i = 0; i < Console::kShownAtOnce; ++i)
            oneByOne.appendPlainLine("filler");
        for (const QString& m : messages) {
            // A fresh turn before each message renews the allowance, so each one goes in directly.
            QCoreApplication::processEvents();
            send(oneByOne, m);
        }
        // Read before document() is called, since that call would put waiting messages in and make
        // the comparison below true by itself.
        const int inOneByOne = paragraphsIn(oneByOne);
        QCOMPARE(oneByOne.document()->blockCount(), inOneByOne); // none waited
        // The fillers use up the messages shown at once in this turn.
        Console together;
        for (int i = 0; i < Console::kShownAtOnce; ++i)
            together.appendPlainLine("filler");
        for (const QString& m : messages)
            send(together, m);
        // Proves that every message is still waiting, so the HTML compared next comes from the
        // joined insertion.
        QCOMPARE(paragraphsIn(together), Console::kShownAtOnce);
        QCOMPARE(together.toHtml(), oneByOne.toHtml());
    }

    // The console keeps the newest lines and says how many it dropped,
    // whether they came one turn at a time or in one burst.
    void keepsTheNewestLines_data() {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("perTurn");
        QTest::addColumn<bool>("mixed");
        QTest::newRow("a turn each 100") << 25000 << 100 << false;
        QTest::newRow("one burst") << 25000 << 25000 << false;
        QTest::newRow("longer than twice the log") << 45000 << 45000 << false;
        QTest::newRow("rules and line breaks, a turn each 1000") << 25000 << 1000 << true;
        QTest::newRow("rules and line breaks, one burst") << 25000 << 25000 << true;
    }
    void keepsTheNewestLines() {
        QFETCH(int, lines);
        QFETCH(int, perTurn);
        QFETCH(bool, mixed);
        QStringList messages;
        for (int i = 0; i < lines; ++i) {
            // The rule wins where both divisors match, as at 0 and 8633 (97 * 89). A line-break
            // step adds two messages, so the list grows longer than `lines`: 25000 steps give
            // 25278 messages.
            if (mixed && i % 97 == 0)
                messages << "<hr><br>";
            else if (mixed && i % 89 == 0)
                messages << QString("two\nlines %1").arg(i) << "\r\n";
            else
                messages << QString("P:line %1").arg(i);
        }
        Console c;
        // The console shows the newest paragraphs of the first `sent`
        // messages, after the line that counts the others.
        const auto expectNewest = [&](int sent) {
            const QStringList all = allParagraphs(messages.mid(0, sent));
            const QStringList shown = paragraphsOf(c.document());
            QVERIFY(shown.size() <= Console::kMaxLines);
            QVERIFY(shown.size() >= Console::kLinesAfterTrim);
            // One shown paragraph is the counting line itself. With 15000 paragraphs made and 9001
            // shown, 6000 were dropped and the first one kept is all[6000].
            const int dropped = all.size() - (shown.size() - 1);
            QCOMPARE(shown.first(), QString("(%1 earlier lines are not shown)").arg(dropped));
            QCOMPARE(shown.mid(1), all.mid(dropped));
        };
        for (int i = 0; i < messages.size(); ++i) {
            send(c, messages[i]);
            // In the mixed burst this runs once, after message 25000, and the last 278 messages
            // are still in a later turn when the loop ends.
            if ((i + 1) % perTurn == 0)
                QCoreApplication::processEvents();
            // Checked after each message, so the limit may not be passed even briefly.
            // paragraphsIn() does not disturb the messages that wait.
            QVERIFY(paragraphsIn(c) <= Console::kMaxLines);
            // A look part of the way through, at message 15000 of 25000, checks that the count of
            // dropped lines stays right when trimming goes on afterwards. It must come late enough
            // for lines to have been dropped already.
            if (i + 1 == messages.size() * 3 / 5) {
                expectNewest(i + 1);
                // A failed check inside the lambda returns only from the lambda, so the test has
                // to stop itself here.
                if (QTest::currentTestFailed())
                    return;
            }
        }
        expectNewest(messages.size());
        QVERIFY(c.textCursor().atEnd());
    }

    void typingDoesNothing() {
        Console c;
        c.appendLine("fixed");
        c.show();
        c.setFocus();
        QTest::keyClicks(&c, "typed");
        QCOMPARE(c.toPlainText(), QString("fixed"));
    }
};

// Supplies main() with the QApplication that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestConsole)
#include "test_console.moc"
