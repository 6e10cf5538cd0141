// The Linux back end of the window levels: the stays-on-top hint on the
// native window, without hiding or moving a visible window.
#include "WindowLevels.h"

#include <QDialog>
#include <QWindow>
#include <QtTest>

class tst_WindowLevels : public QObject
{
    Q_OBJECT

private slots:
    void hiddenWindowGetsItsLevel();
    void visibleWindowStaysInPlace();
};

void tst_WindowLevels::hiddenWindowGetsItsLevel()
{
    const std::shared_ptr<Platform::WindowLevels> levels = Platform::WindowLevels::Create();
    QDialog dialog;
    dialog.setWindowFlags(Qt::SplashScreen);
    // No native window exists yet, so CurrentLevel() has to answer Normal without one, and
    // SetLevel() has to create it without showing the dialog.
    QVERIFY(!dialog.windowHandle());
    QCOMPARE(levels->CurrentLevel(&dialog), Platform::WindowLevels::Normal);
    levels->SetLevel(&dialog, Platform::WindowLevels::TopMost);
    QVERIFY(dialog.windowHandle());   // created for it
    QVERIFY(dialog.isHidden());
    QCOMPARE(levels->CurrentLevel(&dialog), Platform::WindowLevels::TopMost);
    QVERIFY(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    // Window type and hints share one flags value; the mask cuts out the type, which must survive
    // the added hint.
    QCOMPARE(dialog.windowFlags() & Qt::WindowType_Mask, Qt::SplashScreen);

    dialog.show();
    QVERIFY(dialog.windowHandle()->flags() & Qt::WindowStaysOnTopHint);
    // A child widget's level is its window's.
    auto* child = new QWidget(&dialog);
    QCOMPARE(levels->CurrentLevel(child), Platform::WindowLevels::TopMost);
}

void tst_WindowLevels::visibleWindowStaysInPlace()
{
    const std::shared_ptr<Platform::WindowLevels> levels = Platform::WindowLevels::Create();
    QDialog dialog;
    dialog.setWindowFlags(Qt::SplashScreen);
    dialog.setGeometry(120, 80, 300, 200);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // QWidget::setWindowFlags() hides a visible widget and may replace its native window. The same
    // pointer after each change shows that the level was set without that.
    QWindow* before = dialog.windowHandle();
    // Sets the hint, removes it and sets it again, so both directions are tried on a visible
    // window.
    for (const auto level : {Platform::WindowLevels::TopMost, Platform::WindowLevels::Normal,
                             Platform::WindowLevels::TopMost}) {
        levels->SetLevel(&dialog, level);
        QCOMPARE(levels->CurrentLevel(&dialog), level);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.windowHandle(), before);
        QCOMPARE(dialog.geometry(), QRect(120, 80, 300, 200));
    }
}

QTEST_MAIN(tst_WindowLevels)
#include "tst_WindowLevels.moc"
