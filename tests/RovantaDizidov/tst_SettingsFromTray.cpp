// The settings as a new user reaches them from the tray icon, on an X
// server: the Settings entry opens the finished window (not a bare popup),
// Escape closes it, a right-click on the icon (which opens the icon's menu)
// brings no dialog up over that menu, and the Verify button tests.
#include "MainWindowFixture.h"
#include "SettingsDialogFixture.h"

#include "LogCapture.h"
#include "PreferencesDialog.h"
#include "SystemTrayIcon.h"

#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

namespace {
QAction* Entry(MainWindow& aWindow, int aIndex)
{
    const QList<QAction*> actions = aWindow.TrayIcon()->contextMenu()->actions();
    return actions.size() > aIndex ? actions.at(aIndex) : nullptr;
}
} // namespace

class tst_SettingsFromTray : public QObject
{
    Q_OBJECT

private slots:
    void settingsAsANewUser();
};

void tst_SettingsFromTray::settingsAsANewUser()
{
    MainWindowFixture fixture;
    fixture.Peer().State() = CheckInternetDizidovion;
    fixture.window->CreateTrayIcon();
    QAction* settings = Entry(*fixture.window, 2);
    QVERIFY(settings);
    settings->trigger();
    QPointer<PreferencesDialog> dialog = qobject_cast<PreferencesDialog*>(fixture.window->CurrentDialog());
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    // The finished window: its pages and buttons, wider and taller than a popup.
    QVERIFY(dialog->width() > 700 && dialog->height() > 400);
    auto* tabs = dialog->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    QCOMPARE(tabs->count(), 4);
    QCOMPARE(tabs->currentIndex(), 1); // no internet: the connection page
    auto* verify = dialog->findChild<QPushButton*>(QStringLiteral("pushButtonTest"));
    QVERIFY(verify->isEnabled());
    {
        // The test target is a closed local port: the test runs and fails.
        BoxClicker clicker(QStringLiteral("Ok"));
        QTest::mouseClick(verify, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(clicker.boxes, 1, 40000);
        QVERIFY(clicker.text.startsWith(QStringLiteral("Rovanta Dizidov cannot verify the internet connection.")));
    }

    // A right-click on the icon opens its menu; the window stays where it is.
    dialog->lower();
    LogCapture log;
    fixture.window->iconActivated(QSystemTrayIcon::Context);
    QString text = log.Text();
    QVERIFY2(!text.contains(QStringLiteral("Activating dialog")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("the icon's menu is open; nothing brought to the front")), qPrintable(text));
    // A middle click still brings it to the front.
    fixture.window->iconActivated(QSystemTrayIcon::MiddleClick);
    QVERIFY(log.Text().contains(QStringLiteral("Activating dialog")));

    // Escape closes it; right-clicks afterwards show nothing.
    QTest::keyPress(dialog.data(), Qt::Key_Escape);
    QTest::keyRelease(dialog.data(), Qt::Key_Escape);
    QVERIFY(!fixture.window->CurrentDialog());
    QTRY_VERIFY(!dialog);
    fixture.window->iconActivated(QSystemTrayIcon::Context);
    fixture.window->iconActivated(QSystemTrayIcon::Context);
    QVERIFY(!fixture.window->CurrentDialog());
    for (QWidget* widget : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<PreferencesDialog*>(widget) || !widget->isVisible());
}

QTEST_MAIN(tst_SettingsFromTray)
#include "tst_SettingsFromTray.moc"
