// Text measuring and the focus test of the shared UI helpers.
#include "UIHelpers.h"

#include <QLabel>

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest>

// Runs three UIHelpers functions against real font metrics, windows and labels and compares the
// results with values computed from the same metrics. Every slot builds its own widgets on the
// stack, so no state passes from one test to the next. The label test runs once for each row its
// data slot adds, while the focus test needs a platform that can activate a window.
class tst_UIHelpers : public QObject
{
    Q_OBJECT

private slots:
    void textBoundingRect();
    void hasChildWithFocus();
    void adjustLabelToFit_data();
    void adjustLabelToFit();
};

void tst_UIHelpers::textBoundingRect()
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    // Expected sizes come from the metrics, not fixed pixels, so they hold for whatever font the
    // system substitutes for Arial.
    const int line = metrics.height();
    const QString sentence = QStringLiteral("Rovanta Dizidov will automatically reconnect when internet is available.");
    const int oneLineWidth = metrics.horizontalAdvance(sentence);

    // Wide enough: one line, no wider than the text.
    const QRect wide = UIHelpers::TextBoundingRect(sentence, metrics, oneLineWidth + 50, true);
    QCOMPARE(wide.topLeft(), QPoint(0, 0));
    QCOMPARE(wide.height(), line);
    QVERIFY(wide.width() <= oneLineWidth + 1);

    // A third of the width wraps into at least three lines within the width.
    const QRect narrow = UIHelpers::TextBoundingRect(sentence, metrics, oneLineWidth / 3, true);
    // No line may exceed a third of the text's width, so two lines cannot hold it: 420 pixels of
    // text at 140 need at least three, and breaking at words can only add more.
    QVERIFY(narrow.height() >= 3 * line);
    QVERIFY(narrow.width() <= oneLineWidth / 3);

    // Without word wrap only the text's own line breaks count.
    const QRect unwrapped = UIHelpers::TextBoundingRect(sentence, metrics, oneLineWidth / 3, false);
    QCOMPARE(unwrapped.height(), line);
    QVERIFY(unwrapped.width() >= oneLineWidth - 1);
    // The second line starts one lineSpacing (height plus leading) down and adds its own height:
    // with height 14 and leading 1 that is 15 + 14 = 29.
    QCOMPARE(UIHelpers::TextBoundingRect(QStringLiteral("a\nb"), metrics, 500, false).height(),
             metrics.lineSpacing() + line);

    // Nothing to lay out: one empty line; a width below 1 does not divide by it.
    QCOMPARE(UIHelpers::TextBoundingRect(QString(), metrics, 300, true), QRect(0, 0, 0, line));
    QVERIFY(UIHelpers::TextBoundingRect(sentence, metrics, 0, true).height() >= line);
}

void tst_UIHelpers::hasChildWithFocus()
{
    QVERIFY(!UIHelpers::HasChildWithFocus(nullptr));
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // Parent of the edit, which makes the edit a grandchild of the window and shows whether the
    // search goes deeper than direct children.
    auto* inner = new QWidget(&window);
    auto* deep = new QLineEdit(inner);
    layout->addWidget(inner);
    QWidget other;
    auto* otherEdit = new QLineEdit(&other);
    window.show();
    QApplication::setActiveWindow(&window);
    // hasFocus() is true only in an active window, so the focus steps below have to come after
    // this wait.
    QVERIFY(QTest::qWaitForWindowActive(&window));

    window.setFocusPolicy(Qt::StrongFocus);
    window.setFocus();
    QTRY_VERIFY(window.hasFocus());
    QVERIFY(!UIHelpers::HasChildWithFocus(&window));   // the object itself

    deep->setFocus();
    QTRY_VERIFY(deep->hasFocus());
    QVERIFY(UIHelpers::HasChildWithFocus(&window));    // a grandchild
    QVERIFY(UIHelpers::HasChildWithFocus(inner));
    // The edit holds the focus itself but has no child that does.
    QVERIFY(!UIHelpers::HasChildWithFocus(deep));
    QVERIFY(!UIHelpers::HasChildWithFocus(&other));
    QVERIFY(!UIHelpers::HasChildWithFocus(otherEdit));
}

void tst_UIHelpers::adjustLabelToFit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maximumWidth"); // 0: unbounded
    QTest::addColumn<bool>("elide");
    QTest::addColumn<bool>("wrapped");
    QTest::addColumn<bool>("elided");
    const QString longText = QStringLiteral("A title far too long for the narrow label it is shown in");
    QTest::newRow("fits") << QStringLiteral("Short") << 300 << false << false << false;
    // This row and the next differ only in elide: the same text at 80 pixels either wraps whole or
    // stays on one line, shortened.
    QTest::newRow("wrapped") << longText << 80 << false << true << false;
    QTest::newRow("elided") << longText << 80 << true << false << true;
    QTest::newRow("unbounded") << longText << 0 << false << false << false;
}

void tst_UIHelpers::adjustLabelToFit()
{
    QFETCH(QString, text);
    QFETCH(int, maximumWidth);
    QFETCH(bool, elide);
    QFETCH(bool, wrapped);
    QFETCH(bool, elided);
    QLabel label;
    label.setTextFormat(Qt::PlainText);
    if (maximumWidth > 0)
        label.setMaximumWidth(maximumWidth);
    UIHelpers::AdjustLabeltoFit(&label, QStringLiteral("#424542"), elide, text);
    QCOMPARE(label.palette().color(QPalette::WindowText), QColor(QStringLiteral("#424542")));
    QCOMPARE(label.wordWrap(), wrapped);
    QCOMPARE(label.text() != text, elided);
    if (elided)
        QVERIFY(label.fontMetrics().horizontalAdvance(label.text()) <= maximumWidth);
    // An empty text keeps the label's own.
    UIHelpers::AdjustLabeltoFit(&label, QString(), elide, QString());
    // The label still holds the text of the first call, possibly elided, so only its presence is
    // checked.
    QVERIFY(!label.text().isEmpty());
}

// Widgets need a QApplication, which this macro creates and the guiless variant does not.
QTEST_MAIN(tst_UIHelpers)
#include "tst_UIHelpers.moc"
