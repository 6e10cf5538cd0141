// The popup base: placement under the tray icon and centring without one,
// fade after leaving, the top-most level while hovered, dragging by the top
// strip, fade properties and resizing to content.
#include "RoundDialog.h"

#include "FakeApplicationShell.h"
#include "FakeWindowLevels.h"
#include "LogCapture.h"
#include "PlatformFactory.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

using Platform::FakeWindowLevels;
using Platform::WindowLevels;

// Drives a RoundDialog built on the stack with synthesised events and direct calls, then reads the
// result from its geometry, opacity, signals and accessors. init() puts fresh fakes behind scoped
// factories before each data row and cleanup() takes the factories down, so one row's recorded
// calls are not seen by the next. The constructor flags pick the behaviour under test: the first
// turns on the fade, the second ends it with closeDialog instead of hiding, the third allows
// dragging. The fade tests wait in real time, so a row can take several seconds.
class tst_RoundDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void invalidRectangleCentres();
    void placement_data();
    void placement();
    void fadeAfterLeaving_data();
    void fadeAfterLeaving();
    void enteringStopsTheFade();
    void topMostWhileHovered();
    void dragByTheTopStrip();
    void fadeProperties_data();
    void fadeProperties();
    void resizeToContent_data();
    void resizeToContent();
    void closedDialogDoesNothing();

private:
    // The test keeps its own reference to each fake, to read the recorded levels and console lines
    // while the factory guards have the same object in use.
    std::shared_ptr<FakeWindowLevels> iLevels;
    std::unique_ptr<Platform::ScopedFactory<WindowLevels>> iLevelsGuard;
    std::shared_ptr<Platform::FakeApplicationShell> iShell;
    std::unique_ptr<Platform::ScopedFactory<Platform::ApplicationShell>> iShellGuard;
};

void tst_RoundDialog::init()
{
    iLevels = std::make_shared<FakeWindowLevels>();
    // In place before a test builds its dialog, so that the dialog's level changes reach the fake
    // the test reads.
    iLevelsGuard = std::make_unique<Platform::ScopedFactory<WindowLevels>>(iLevels);
    iShell = std::make_shared<Platform::FakeApplicationShell>();
    iShellGuard = std::make_unique<Platform::ScopedFactory<Platform::ApplicationShell>>(iShell);
}

// Qt Test runs this after each row, a failed one too, when the row's local dialog is already gone.
// The fakes themselves live on until the next init() replaces them.
void tst_RoundDialog::cleanup()
{
    iLevelsGuard.reset();
    iShellGuard.reset();
}

void tst_RoundDialog::invalidRectangleCentres()
{
    LogCapture log;
    log.Text();
    RoundDialog dialog(false, false, false);
    dialog.resize(200, 100);
    dialog.ShowDialogAndFixGeometry(QRect());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Half the screen less half the dialog: on a 1280 x 720 screen, (640 - 100, 360 - 50) = (540,
    // 310). The sum leaves out the screen's own origin, so it counts on a primary screen at (0,
    // 0).
    QCOMPARE(dialog.geometry().topLeft(), QPoint(screen.width() / 2 - 100, screen.height() / 2 - 50));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Rovanta Dizidov"));
    QVERIFY(log.Text().contains(QLatin1String("|Trace|RoundDialog::ShowDialogAndFixGeometry|Tray icon geometry is not valid")));
    // The invalid rectangle is kept: a resize centres the dialog again.
    dialog.resize(300, 100);
    // Polled, because the new place may come after resize() has returned. Half of the width 300 is
    // now 150; the height, and so y, stay as they were.
    QTRY_COMPARE(dialog.geometry().topLeft(), QPoint(screen.width() / 2 - 150, screen.height() / 2 - 50));
}

// The dialog is centred under the icon and its right edge kept 20 pixels inside the screen. On a
// screen 1280 wide the first icon spans x 1239 to 1260; centring would put the right edge at 1348,
// so it is held at 1259. The icon covers rows 0 to 21, which makes 22 the first free row below it.
void tst_RoundDialog::placement_data()
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QTest::addColumn<QRect>("icon");
    QTest::addColumn<int>("right");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("top");
    // A 200 x 100 dialog; -1: not checked.
    QTest::newRow("icon at the top right") << QRect(screen.right() - 40, 0, 22, 22) << screen.right() - 20 << -1 << 22;
    // QRect::right() is the last pixel inside, 400 + 22 - 1 = 421. The middle is 410 in whole
    // numbers, which puts the left edge at 310.
    QTest::newRow("icon in the middle") << QRect(400, 0, 22, 22) << -1 << (400 + 421) / 2 - 100 << 22;
    // The icon spans 0 to 21, middle 10, so the left edge is -90 and part of the dialog lies off
    // the screen.
    QTest::newRow("icon at the top left") << QRect(0, 0, 22, 22) << -1 << 10 - 100 << 22; // centring wins over the left margin
}

void tst_RoundDialog::placement()
{
    QFETCH(QRect, icon);
    QFETCH(int, right);
    QFETCH(int, left);
    QFETCH(int, top);
    RoundDialog dialog(false, false, false);
    dialog.resize(200, 100);
    dialog.ShowDialogAndFixGeometry(icon);
    QCOMPARE(dialog.TrayIconRect(), icon);
    if (right >= 0)
        QCOMPARE(dialog.geometry().right(), right);
    // Compared with -1 exactly and not by sign, since the top-left row expects -90.
    if (left != -1)
        QCOMPARE(dialog.geometry().left(), left);
    QCOMPARE(dialog.geometry().top(), top);
}

void tst_RoundDialog::fadeAfterLeaving_data()
{
    QTest::addColumn<bool>("closeWhenFaded");
    QTest::newRow("hide") << false;
    QTest::newRow("close") << true;
}

void tst_RoundDialog::fadeAfterLeaving()
{
    QFETCH(bool, closeWhenFaded);
    RoundDialog dialog(true, closeWhenFaded, false);
    QSignalSpy closed(&dialog, &RoundDialog::closeDialog);
    dialog.ShowDialogAndFixGeometry(QRect());
    // The dialog has to be hovered first: a Leave without a hover starts no fade.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(&dialog, &enter);
    QEvent leave(QEvent::Leave);
    QElapsedTimer clock;
    // Started before the Leave is sent, so the elapsed time can't come out shorter than the
    // dialog's own delay.
    clock.start();
    QCoreApplication::sendEvent(&dialog, &leave);
    // Nothing for 2000 ms, then ten steps of 0.1 100 ms apart. The timers
    // are coarse ones, which Qt may fire up to 5 % early: the bounds allow it.
    QTest::qWait(1500);
    QCOMPARE(dialog.windowOpacity(), 1.0);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.windowOpacity() < 1.0, 2000);
    // 2000 ms less 5 % is 1900.
    QVERIFY(clock.elapsed() >= 1900);
    if (closeWhenFaded) {
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 3000);
        // With closeWhenFaded the dialog only emits closeDialog and stays visible; closing is left
        // to whoever receives the signal.
        QVERIFY(dialog.isVisible());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 3000);
        QCOMPARE(closed.count(), 0);
    }
    // 2000 ms of waiting and ten steps of 100 ms make 3000; less 5 % that is 2850. The time is
    // printed when the check fails.
    QVERIFY2(clock.elapsed() >= 2850, qPrintable(QString::number(clock.elapsed())));
}

void tst_RoundDialog::enteringStopsTheFade()
{
    RoundDialog dialog(true, true, false);
    dialog.ShowDialogAndFixGeometry(QRect());
    // sendEvent() takes no ownership and returns after delivery, so the same two events can be
    // sent again and their effect checked at once.
    QEvent enter(QEvent::Enter);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&dialog, &enter);
    QCoreApplication::sendEvent(&dialog, &leave);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.windowOpacity() < 1.0, 4000);
    QCoreApplication::sendEvent(&dialog, &enter);
    QCOMPARE(dialog.windowOpacity(), 1.0);
    // Three steps long: a fade timer still running would have lowered the opacity by now.
    QTest::qWait(300);
    QCOMPARE(dialog.windowOpacity(), 1.0);

    // The automatic fade starts 10000 ms after; entering resets it to 2000.
    dialog.startAutoFade();
    QCOMPARE(dialog.LeaveTimeout(), 10000);
    QCoreApplication::sendEvent(&dialog, &enter);
    QCOMPARE(dialog.LeaveTimeout(), 2000);

    // A right click clears hovered: leaving then starts no fade.
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(5, 5), Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &right);
    QVERIFY(!dialog.IsHovered());
    QCoreApplication::sendEvent(&dialog, &leave);
    // Longer than the 2000 ms delay plus a few steps, so a fade started by that Leave would show.
    QTest::qWait(2300);
    QCOMPARE(dialog.windowOpacity(), 1.0);
}

// Each real change of level prints one line before and one after it, so entering and leaving give
// four lines in this order. The repeated SetTopMost(true) must add neither a call nor a line.
void tst_RoundDialog::topMostWhileHovered()
{
    RoundDialog dialog(false, false, false); // no fade, still top-most while hovered
    dialog.ShowDialogAndFixGeometry(QRect());
    QEvent enter(QEvent::Enter);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&dialog, &enter);
    QVERIFY(dialog.IsTopMost());
    // Checks what reached the window level layer, besides the dialog's own flag.
    QCOMPARE(iLevels->CurrentLevel(&dialog), WindowLevels::TopMost);
    dialog.SetTopMost(true); // already: no second call
    QCOMPARE(iLevels->CallsFor(&dialog).size(), 1);
    QCoreApplication::sendEvent(&dialog, &leave);
    QVERIFY(!dialog.IsTopMost());
    QCOMPARE(iLevels->CurrentLevel(&dialog), WindowLevels::Normal);
    QCOMPARE(dialog.windowOpacity(), 1.0);
    // The levels before and after, as console lines.
    QCOMPARE(iShell->consoleLines.filter(QStringLiteral("Window level")),
             QStringList({QStringLiteral("SetWindowLevelTopMost:Window level is 0"),
                          QStringLiteral("SetWindowLevelTopMost:new Window level is 1"),
                          QStringLiteral("SetWindowLevelNormal:Window level is 1"),
                          QStringLiteral("SetWindowLevelNormal:new Window level is 0")}));
}

void tst_RoundDialog::dragByTheTopStrip()
{
    RoundDialog movable(false, false, true);
    movable.resize(200, 100);
    movable.ShowDialogAndFixGeometry(QRect(400, 0, 22, 22));
    // For this icon and size the placement rule gives (310, 22). The points below are offsets from
    // it, in global coordinates.
    const QPoint origin = movable.frameGeometry().topLeft();
    // The local position is worked out when the event is sent, so it stays right after the dialog
    // has moved.
    const auto press = [](QWidget& aWidget, const QPoint& aGlobal) {
        QMouseEvent event(QEvent::MouseButtonPress, aWidget.mapFromGlobal(aGlobal), aGlobal, Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&aWidget, &event);
    };
    // A move carries no button of its own; the held left button stands in buttons(), as Qt
    // delivers it.
    const auto drag = [](QWidget& aWidget, const QPoint& aGlobal) {
        QMouseEvent event(QEvent::MouseMove, aWidget.mapFromGlobal(aGlobal), aGlobal, Qt::NoButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&aWidget, &event);
    };
    // Below the top 30 pixels: no drag.
    press(movable, origin + QPoint(10, 40));
    // The press at y 40 was outside the strip, so this move of (50, 50) must have no effect.
    drag(movable, origin + QPoint(60, 90));
    QCOMPARE(movable.frameGeometry().topLeft(), origin);
    // In the top strip: the dialog follows, and no longer the icon.
    press(movable, origin + QPoint(10, 10));
    drag(movable, origin + QPoint(60, 60));
    // Moved by the distance between press and move, (60, 60) - (10, 10), not to the pointer
    // itself.
    QCOMPARE(movable.pos(), origin + QPoint(50, 50));
    QVERIFY(!movable.FollowsTrayIcon());
    movable.resize(250, 100);
    // Time for a late repositioning, which would put a dialog that still followed the icon back
    // under it.
    QTest::qWait(20);
    QCOMPARE(movable.pos(), origin + QPoint(50, 50));

    // The same gesture in the strip, with the third flag off.
    RoundDialog fixed(false, false, false);
    fixed.resize(200, 100);
    fixed.ShowDialogAndFixGeometry(QRect(400, 0, 22, 22));
    const QPoint start = fixed.pos();
    press(fixed, fixed.frameGeometry().topLeft() + QPoint(10, 10));
    drag(fixed, fixed.frameGeometry().topLeft() + QPoint(60, 60));
    QCOMPARE(fixed.pos(), start);
}

// A property that a row doesn't set keeps its default, duration 1000 or rate 10. Names match in
// any case and unknown ones are ignored. The duration is never below 0 and the rate never below 1,
// which is also where text that is no number ends up.
void tst_RoundDialog::fadeProperties_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("duration");
    QTest::addColumn<int>("rate");
    QTest::newRow("duration") << "FadeDuration" << "500" << 500 << 10;
    QTest::newRow("duration, other case") << "fadeduration" << "700" << 700 << 10;
    QTest::newRow("duration 0") << "FadeDuration" << "0" << 0 << 10;
    QTest::newRow("negative duration") << "FadeDuration" << "-5" << 0 << 10;
    QTest::newRow("rate 0") << "FadeUpdateRate" << "0" << 1000 << 1;
    QTest::newRow("rate not a number") << "FadeUpdateRate" << "fast" << 1000 << 1;
    QTest::newRow("rate") << "FadeUpdateRate" << "20" << 1000 << 20;
    QTest::newRow("other name") << "Speed" << "3" << 1000 << 10;
}

void tst_RoundDialog::fadeProperties()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(int, duration);
    QFETCH(int, rate);
    RoundDialog dialog(true, true, false);
    dialog.SetFadeProperties({qMakePair(name, value)});
    QCOMPARE(dialog.FadeDuration(), duration);
    QCOMPARE(dialog.FadeUpdateRate(), rate);
}

// The dialog changes by the difference between new and old content size, not to the content size.
// Of 20 gained in height, 10 are held back when the width stays (100 to 110), but none when the
// width grows and is adjusted too (100 to 120). A gain of 10 counts in full. With equal sizes only
// a force above 10 has an effect.
void tst_RoundDialog::resizeToContent_data()
{
    QTest::addColumn<QSize>("newSize");
    QTest::addColumn<QSize>("oldSize");
    QTest::addColumn<bool>("adjustWidth");
    QTest::addColumn<int>("force");
    QTest::addColumn<QSize>("expected");
    const QSize base(200, 100);
    QTest::newRow("forced grows by 10") << QSize(50, 20) << QSize(50, 20) << false << 11 << QSize(200, 110);
    QTest::newRow("force 10: nothing") << QSize(50, 20) << QSize(50, 20) << false << 10 << base;
    QTest::newRow("small growth") << QSize(50, 30) << QSize(50, 20) << false << 0 << QSize(200, 110);
    QTest::newRow("large growth keeps a margin") << QSize(50, 40) << QSize(50, 20) << false << 0 << QSize(200, 110);
    QTest::newRow("large growth with width") << QSize(70, 40) << QSize(50, 20) << true << 0 << QSize(220, 120);
    QTest::newRow("width ignored") << QSize(70, 20) << QSize(50, 20) << false << 0 << base;
    QTest::newRow("shrink") << QSize(50, 10) << QSize(50, 20) << false << 0 << QSize(200, 90);
}

void tst_RoundDialog::resizeToContent()
{
    QFETCH(QSize, newSize);
    QFETCH(QSize, oldSize);
    QFETCH(bool, adjustWidth);
    QFETCH(int, force);
    QFETCH(QSize, expected);
    RoundDialog dialog(false, false, false);
    dialog.resize(200, 100);
    // RoundDialog's own Resize(), new content size first, then the old one; resize() above is the
    // widget's and only sets the starting size.
    dialog.Resize(newSize, oldSize, adjustWidth, force);
    QCOMPARE(dialog.size(), expected);
}

void tst_RoundDialog::closedDialogDoesNothing()
{
    RoundDialog dialog(true, true, true);
    dialog.ShowDialogAndFixGeometry(QRect());
    dialog.close();
    QVERIFY(dialog.IsClosing());
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(&dialog, &enter);
    QVERIFY(!dialog.IsTopMost());
    // After close() an Enter must not reach the window levels at all, not even to set the level
    // and take it back.
    QVERIFY(iLevels->CallsFor(&dialog).isEmpty());
}

// The generated meta-object code is included below because the Q_OBJECT class is declared in this
// source file.
QTEST_MAIN(tst_RoundDialog)
#include "tst_RoundDialog.moc"
