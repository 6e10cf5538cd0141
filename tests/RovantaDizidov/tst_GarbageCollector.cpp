// The collector of widgets that are to go away: adoption hides a widget at
// once, the event loop deletes it, and the collector's own deferred deletion
// lists and takes what it still holds.
#include "GarbageCollector.h"
#include "LogCapture.h"

#include <QDialog>
#include <QPointer>
#include <QtTest>

// Follows widgets through QPointers, which turn null when their object is destroyed, so the tests
// can tell hidden from deleted. QTRY_VERIFY runs the event loop in which deferred deletions
// happen; until then the widgets must still exist. The captured log then shows which path the
// collector took and in which order.
class tst_GarbageCollector : public QObject
{
    Q_OBJECT

private slots:
    void adoptedWidgetHiddenNowDeletedLater();
    void deletionTakesTheRest_data();
    void deletionTakesTheRest();
};

void tst_GarbageCollector::adoptedWidgetHiddenNowDeletedLater()
{
    QWidget window;
    window.show();
    auto* collector = new GarbageCollector(&window);
    collector->setObjectName(QStringLiteral("collector"));
    QVERIFY(!collector->isVisible());
    QPointer<QDialog> dialog = new QDialog(&window);
    dialog->setObjectName(QStringLiteral("old dialog"));
    dialog->show();
    QVERIFY(dialog->isVisible());

    LogCapture log;
    log.Text();
    collector->AddObject(dialog);
    // A null pointer has to pass without disturbing the dialog adopted just before.
    collector->AddObject(nullptr);
    // Still alive right after the call: the deletion waits for the event loop, so a caller further
    // up the stack can finish using the dialog.
    QVERIFY(dialog);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->parent(), collector);
    QVERIFY(!collector->isVisible());
    // The dialog is now a grandchild of the window, so a search among direct children no longer
    // finds it.
    QVERIFY(window.findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
    QTRY_VERIFY(!dialog);
    const QString text = log.Text();
    QVERIFY(text.contains(QStringLiteral("|Debug|GarbageCollector::AddObject|Adding widget to garbage collector old dialog")));
    // Nothing was held before it.
    QVERIFY(!text.contains(QStringLiteral("Collector has child")));
}

void tst_GarbageCollector::deletionTakesTheRest_data()
{
    QTest::addColumn<QStringList>("held");
    QTest::newRow("two widgets") << QStringList{QStringLiteral("first"), QStringLiteral("second")};
    QTest::newRow("nothing") << QStringList();
}

void tst_GarbageCollector::deletionTakesTheRest()
{
    QFETCH(QStringList, held);
    QWidget window;
    QPointer<GarbageCollector> collector = new GarbageCollector(&window);
    collector->setObjectName(QStringLiteral("hourly"));
    QList<QPointer<QWidget>> widgets;
    for (const QString& name : held) {
        // Parented directly instead of through AddObject, so no deletion of their own is pending
        // and they go only with the collector.
        auto* widget = new QWidget(collector);
        widget->setObjectName(name);
        widgets << widget;
    }
    LogCapture log;
    log.Text();
    collector->deleteLater();
    QTRY_VERIFY(!collector);
    for (const QPointer<QWidget>& widget : widgets)
        QVERIFY(!widget);
    QStringList lines;
    for (const QString& line : log.Lines()) {
        // Keeps the collector's own lines and drops the first two fields, leaving level, method
        // and message to compare.
        if (line.contains(QStringLiteral("|GarbageCollector::")))
            lines << line.section(QLatin1Char('|'), 2);
    }
    // The order matters: the deferral, then the children while they still exist, then the
    // destructor. Two widgets give four lines, none gives two.
    QStringList expected{QStringLiteral("Debug|GarbageCollector::event|deferring deletion hourly")};
    for (const QString& name : held)
        expected << QStringLiteral("Debug|GarbageCollector::ListChildren|Collector has child ") + name;
    expected << QStringLiteral("Trace|GarbageCollector::~GarbageCollector|Enter.");
    QCOMPARE(lines, expected);
}

QTEST_MAIN(tst_GarbageCollector)
#include "tst_GarbageCollector.moc"
