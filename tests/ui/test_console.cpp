#include "ui/console.h"

#include <QCheckBox>
#include <QScrollBar>
#include <QTextBlock>
#include <QtTest>

namespace {
bool hasRule(const Console& c) {
    for (QTextBlock b = c.document()->begin(); b.isValid(); b = b.next())
        if (b.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
            return true;
    return false;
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
        QCOMPARE(c.palette().color(QPalette::Inactive, QPalette::Base), QColor(112, 146, 190));
        QCOMPARE(c.font().family(), QString("Courier"));
        QCOMPARE(c.font().pointSize(), 9);
    }

    void separatorDrawsARule() {
        Console c;
        c.appendLine("first");
        QVERIFY(!hasRule(c));
        c.appendLine("<hr><br>");
        QVERIFY(hasRule(c));
        QVERIFY(!c.toPlainText().contains("<hr>"));
    }

    void textThatIsNoMarkupShowsAsWritten() {
        Console c;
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
        QVERIFY(lines.value(2).trimmed().isEmpty());
        QCOMPARE(lines.last(), QString("next"));
    }

    // Texts from the device, the cartridge and scripts never become markup.
    void plainLinesStayPlain_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("image") << "Title: <img src=\"http://example.org/x.png\">";
        QTest::newRow("leading tag") << "<b>bold</b>";
        QTest::newRow("rule") << "<hr><br>";
        QTest::newRow("entity") << "&lt;b&gt; and &amp;";
    }
    void plainLinesStayPlain() {
        QFETCH(QString, text);
        Console c;
        c.appendLine("start");
        c.appendPlainLine(text);
        QCOMPARE(c.toPlainText(), "start\n" + text);
        QVERIFY(!hasRule(c));
        QVERIFY(!c.toHtml().contains("<img"));
        QVERIFY(!c.toHtml().contains("<b>"));
    }

    void newMessagesScrollToTheEnd() {
        Console c;
        c.resize(420, 120);
        c.show();
        for (int i = 0; i < 100; ++i)
            c.appendLine(QString("line %1").arg(i));
        // The view follows the cursor to the newest line.
        const auto newestVisible = [&] {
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

    void typingDoesNothing() {
        Console c;
        c.appendLine("fixed");
        c.show();
        c.setFocus();
        QTest::keyClicks(&c, "typed");
        QCOMPARE(c.toPlainText(), QString("fixed"));
    }
};

QTEST_MAIN(TestConsole)
#include "test_console.moc"
