// The splash-screen base, the start-up screen, the update screen and the
// three message screens under the offscreen platform.
#include "BaseSplashScreen.h"
#include "CKUpdateSplashScreen.h"
#include "DeviceNotSupportedSplashScreen.h"
#include "NoInternetSplashScreen.h"
#include "OopsMessageSplashScreen.h"
#include "ScreenTestSupport.h"
#include "SplashLayout.h"
#include "SplashScreen.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

using Platform::WindowLevels;
using Levels = QVector<WindowLevels::Level>;
// Test rows carry these values through QVariant, so both the level and the list of levels must be
// known to the metatype system before addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(Platform::WindowLevels::Level)
Q_DECLARE_METATYPE(Levels)

namespace {

// The least screen: records the order of its translation hooks.
class ProbeScreen : public BaseSplashScreen
{
public:
    // The line edit exists so that the "childfocus" step has a child to hand the focus to; the
    // other tests ignore it.
    explicit ProbeScreen(QWidget* aParent = nullptr)
        : BaseSplashScreen(aParent)
    {
        // Takes the focus only when a test gives it.
        auto* edit = new QLineEdit(this);
        edit->setFocusPolicy(Qt::NoFocus);
    }
    // The geometry is set before Show, so the screen appears at the rectangle it was given and no
    // centring takes part in the probe's tests.
    void ShowAndFixGeometry(const QRect& aRect) override
    {
        setGeometry(aRect);
        Show();
    }
    // Both hooks append to the same list, so one comparison checks that each ran, how often, and
    // in which order.
    void RetranslateUi() override { hooks << QStringLiteral("RetranslateUi"); }
    void UpdateUI() override { hooks << QStringLiteral("UpdateUI"); }
    QStringList hooks;
};

// Reads the layout margins of the frame around the message block. The screen must contain a child
// of that name with a layout, because the chain of calls does not stop for a missing one.
QMargins MessageMargins(QWidget* aScreen)
{
    return aScreen->findChild<QWidget*>(QStringLiteral("frameMessage"))->layout()->contentsMargins();
}

// Finds a child by object name and returns its text, trying a label first and then a push button,
// so one table of name and text pairs can cover both kinds of widget.
QString Text(QWidget* aScreen, const char* aName)
{
    if (auto* label = aScreen->findChild<QLabel*>(QLatin1String(aName)))
        return label->text();
    if (auto* button = aScreen->findChild<QPushButton*>(QLatin1String(aName)))
        return button->text();
    // A name that matches neither kind yields a marker instead of an empty string. With
    // "updateText" missing, the failed comparison prints "<no updateText>", which tells a lost
    // widget apart from a widget without text.
    return QStringLiteral("<no %1>").arg(QLatin1String(aName));
}

// Installing or removing a translator makes Qt post LanguageChange to the top-level widgets.
// Sending the posted events of that type at once, for every receiver, lets a test compare the new
// texts on its next line without running an event loop.
void LanguageChange()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}

} // namespace

// Drives the screens from outside, through their public calls, synthetic events and named child
// widgets, and reads the result from signals, geometry and texts. ProbeScreen stands for the
// behaviour of the shared base, while the concrete screens are used where their own texts, buttons
// or placement matter. Where window levels matter, a RecordedLevels object is created before the
// screen, so that calls made during construction are recorded too.
class tst_SplashScreens : public QObject
{
    Q_OBJECT

private slots:
    void placement_data();
    void placement();
    void escapeAsksToCloseOnceThenRejects();
    void escapeSurvivesAReceiverThatDeletesTheScreen();
    void windowLevels_data();
    void windowLevels();
    void removeModalState();
    void languageChangeRetranslatesThenUpdates();
    void version();
    void startupScreen();
    void startupRescueMode();
    void updateScreenVariants_data();
    void updateScreenVariants();
    void updateScreenPlacement();
    void messageScreenTexts_data();
    void messageScreenTexts();
    void messageScreenButtons();
    void messageScreenPlacement();
    void deviceNotSupportedMargins();
    void placeholderInTranslations();
};

// Placement is a pure function of the rectangles (halvings truncate toward
// zero; nothing is clipped).
void tst_SplashScreens::placement_data()
{
    QTest::addColumn<bool>("overArea");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QPoint>("expected");
    const QRect dialog(0, 0, 730, 410);
    Q_UNUSED(dialog);
    // The dialog is 730 x 410, so x is 100 + (1000 - 730) / 2 = 235 and y is 50 + (800 - 410) / 2
    // = 245.
    QTest::newRow("start-up or update over 1000x800") << true << QRect(100, 50, 1000, 800) << QPoint(235, 245);
    QTest::newRow("Oops over 1000x700") << true << QRect(100, 50, 1000, 700) << QPoint(235, 195);
    // The difference is -1 here, and -1 / 2 truncates to 0, so x stays at 100. Rounding downward
    // would give 99 instead.
    QTest::newRow("one pixel narrower") << true << QRect(100, 50, 729, 410) << QPoint(100, 50);
    // The difference is -29, which halves to -14, so the dialog sticks out to the left of the area
    // at x = 86.
    QTest::newRow("29 pixels narrower") << true << QRect(100, 50, 701, 410) << QPoint(86, 50);
    QTest::newRow("three narrower, odd") << true << QRect(0, 0, 727, 410) << QPoint(-1, 0);
    // Here only the size of the area counts and its origin is not added: (1440 - 730) / 2 = 355
    // and (875 - 410) / 2 = 232. Adding the top of 25 would give 257.
    QTest::newRow("critical update, area from (0,25)") << false << QRect(0, 25, 1440, 875) << QPoint(355, 232);
    QTest::newRow("message screen, area from (0,23)") << false << QRect(0, 23, 1440, 877) << QPoint(355, 233);
}

void tst_SplashScreens::placement()
{
    QFETCH(bool, overArea);
    QFETCH(QRect, area);
    QFETCH(QPoint, expected);
    // The dialog starts at (40, 70), yet no expected point contains these numbers: both functions
    // take only the size from the dialog and replace its position. The size itself must come back
    // unchanged.
    const QRect dialog(40, 70, 730, 410);
    const QRect placed = overArea ? SplashLayout::CenteredOver(dialog, area) : SplashLayout::CenteredInSize(dialog, area);
    QCOMPARE(placed.topLeft(), expected);
    QCOMPARE(placed.size(), dialog.size());
}

void tst_SplashScreens::escapeAsksToCloseOnceThenRejects()
{
    RecordedLevels levels;
    NoInternetSplashScreen screen(nullptr);
    QSignalSpy close(&screen, &BaseSplashScreen::closeDesktopApp);
    // An empty rectangle is enough here, because this screen places itself in the available area
    // and not over the rectangle it is given.
    screen.ShowSplashScreen(QRect());
    QVERIFY(screen.isVisible());

    // Any key would do as a counterexample: only the Escape press below may emit the signal or
    // hide the screen.
    QTest::keyClick(&screen, Qt::Key_A);
    QCOMPARE(close.count(), 0);
    QVERIFY(screen.isVisible());

    // One press has to do both things: emit closeDesktopApp a single time and finish the dialog as
    // rejected, which hides it.
    QTest::keyClick(&screen, Qt::Key_Escape);
    QCOMPARE(close.count(), 1);
    QVERIFY(!screen.isVisible());
    QCOMPARE(screen.result(), int(QDialog::Rejected));
}

// The slot runs directly inside the emission, so the screen is destroyed while its own key
// handling is still on the stack. Whatever that handling does after emitting must therefore allow
// for the object being gone; touching a member without a check would use freed memory.
void tst_SplashScreens::escapeSurvivesAReceiverThatDeletesTheScreen()
{
    RecordedLevels levels;
    // Allocated with new and held by no smart pointer, because the connected slot is the one that
    // deletes it; a second owner would delete it twice.
    auto* screen = new OopsMessageSplashScreen(nullptr);
    // QPointer turns null when the object is destroyed, so it can be asked afterwards while the
    // raw pointer can no longer be used.
    QPointer<OopsMessageSplashScreen> watch(screen);
    connect(screen, &BaseSplashScreen::closeDesktopApp, screen, [screen] { delete screen; });
    screen->ShowSplashScreen(QRect(0, 0, 800, 600));
    QTest::keyClick(screen, Qt::Key_Escape);
    QVERIFY(watch.isNull());
}

// Each row is a list of steps and the exact level calls they may cause. A step that leaves the
// level as it is adds no call, so "top" twice gives a single TopMost.
void tst_SplashScreens::windowLevels_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<Levels>("calls");
    const auto T = WindowLevels::TopMost;
    const auto N = WindowLevels::Normal;
    QTest::newRow("top-most twice") << QStringList{"top", "top"} << Levels{T};
    QTest::newRow("normal while normal") << QStringList{"normal"} << Levels{};
    QTest::newRow("top-most, then normal") << QStringList{"top", "normal", "normal"} << Levels{T, N};
    // Entering toggles the level and leaving only lowers it. After "top", the first enter gives
    // Normal, the first leave changes nothing, the second enter gives TopMost and the second leave
    // gives Normal: four calls from five steps.
    QTest::newRow("enter flips, leave lowers")
        << QStringList{"top", "enter", "leave", "enter", "leave"} << Levels{T, N, T, N};
    QTest::newRow("enter while normal raises") << QStringList{"enter"} << Levels{T};
    QTest::newRow("leave while normal") << QStringList{"leave"} << Levels{};
    QTest::newRow("focus out lowers") << QStringList{"top", "focusout", "focusout"} << Levels{T, N};
    // The focus has moved to a widget inside the screen, so the focus-out that follows does not
    // count as leaving it and the level stays.
    QTest::newRow("focus out to a child keeps top-most") << QStringList{"top", "childfocus", "focusout"} << Levels{T};
}

void tst_SplashScreens::windowLevels()
{
    QFETCH(QStringList, steps);
    QFETCH(Levels, calls);
    RecordedLevels levels;
    ProbeScreen screen;
    // The screen is shown before the steps run, since the focus step needs a window that can
    // become active.
    screen.ShowAndFixGeometry(QRect(10, 10, 200, 100));
    for (const QString& step : steps) {
        if (step == QLatin1String("top")) {
            screen.SetTopLevelWindow(true);
        } else if (step == QLatin1String("normal")) {
            screen.SetTopLevelWindow(false);
        } else if (step == QLatin1String("enter")) {
            // The event is sent straight to the screen and handled before sendEvent returns, so
            // the result does not depend on where a real pointer is.
            QEvent enter(QEvent::Enter);
            QCoreApplication::sendEvent(&screen, &enter);
        } else if (step == QLatin1String("leave")) {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(&screen, &leave);
        } else if (step == QLatin1String("childfocus")) {
            // Qt gives the keyboard focus only to a widget in the active window, so the screen has
            // to be activated before the child can get it.
            QApplication::setActiveWindow(&screen);
            QLineEdit* child = screen.findChild<QLineEdit*>();
            child->setFocusPolicy(Qt::StrongFocus);
            child->setFocus();
            // Activation and focus may arrive through the event loop, so the test waits. Going on
            // too early would send the focus-out while no child has the focus, and the row would
            // then lower the level.
            QTRY_VERIFY(child->hasFocus());
        } else if (step == QLatin1String("focusout")) {
            QFocusEvent out(QEvent::FocusOut);
            QCoreApplication::sendEvent(&screen, &out);
        }
    }
    // Comparing the whole list also catches surplus calls, including any made while the screen was
    // being built or shown.
    QCOMPARE(levels->CallsFor(&screen), calls);
}

// Only application modality is removed. A window-modal screen keeps its modality, and a screen
// that loses it must still be visible afterwards.
void tst_SplashScreens::removeModalState()
{
    ProbeScreen screen;
    screen.setWindowModality(Qt::WindowModal);
    screen.ShowAndFixGeometry(QRect(10, 10, 200, 100));
    screen.RemoveModalState();
    QCOMPARE(screen.windowModality(), Qt::WindowModal);

    // Qt ignores a change of modality on a visible window until it is hidden and shown again, so
    // the test hides the screen before switching it to application modal.
    screen.hide();
    screen.setWindowModality(Qt::ApplicationModal);
    screen.Show();
    screen.RemoveModalState();
    QCOMPARE(screen.windowModality(), Qt::NonModal);
    QVERIFY(screen.isVisible());
}

void tst_SplashScreens::languageChangeRetranslatesThenUpdates()
{
    ProbeScreen screen;
    // A font change is another kind of change event, and it must reach neither hook; otherwise
    // every change event would rebuild the texts.
    QEvent font(QEvent::FontChange);
    QCoreApplication::sendEvent(&screen, &font);
    QVERIFY(screen.hooks.isEmpty());
    QEvent language(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&screen, &language);
    // RetranslateUi comes first, so UpdateUI works on texts that are already in the new language.
    QCOMPARE(screen.hooks, (QStringList{"RetranslateUi", "UpdateUI"}));
}

// The same screen object is asked three times while the preferences change beneath it, so the
// version has to be read on each call and not kept from construction. Without the key the answer
// is an empty string, also when other keys in the same group exist.
void tst_SplashScreens::version()
{
    PrefsFolder prefs;
    ProbeScreen screen;
    QCOMPARE(screen.Version(), QString());
    prefs.Set(QStringLiteral("App/Other"), 1);
    QCOMPARE(screen.Version(), QString());
    prefs.Set(QStringLiteral("App/Version"), QStringLiteral("5.2.0.1234"));
    QCOMPARE(screen.Version(), QStringLiteral("5.2.0.1234"));
}

void tst_SplashScreens::startupScreen()
{
    PrefsFolder prefs;
    // The version is stored before the screen is built, because the label is checked straight
    // after construction, without any retranslation in between.
    prefs.Set(QStringLiteral("App/Version"), QStringLiteral("5.2.0.1234"));
    RecordedLevels levels;
    SplashScreen screen(nullptr);
    QCOMPARE(Text(&screen, "versionText"), QStringLiteral("Version:"));
    QCOMPARE(Text(&screen, "versionValue"), QStringLiteral("5.2.0.1234"));
    QVERIFY(!screen.SplashScreenInRescueMode());
    QCOMPARE(screen.ApplicationUpdateType(), UiFacadeDefs::NoUpdate);
    // Unlike the update and message screens, which ask for top-most while they are being
    // constructed, this one leaves its window level alone.
    QVERIFY(levels->CallsFor(&screen).isEmpty());
    // The mask strips the hint bits that windowFlags also carries, leaving just the window type to
    // compare.
    QCOMPARE(screen.windowFlags() & Qt::WindowType_Mask, Qt::SplashScreen);
    QCOMPARE(screen.property(gLockVisibility), QVariant(false));

    QSignalSpy opened(&screen, &BaseSplashScreen::opened);
    screen.ShowAndFixGeometry(QRect(100, 50, 1000, 800));
    QCOMPARE(opened.count(), 1);
    QCOMPARE(screen.geometry().topLeft(), QPoint(235, 245));
    QCOMPARE(screen.size(), QSize(730, 410));
    // The message frame belongs to rescue mode and stays hidden during a normal start.
    QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("frameUpdateMessage"))->isVisible());
    // The version caption and value sit side by side in the 670-pixel row.
    auto* caption = screen.findChild<QLabel*>(QStringLiteral("versionText"));
    auto* value = screen.findChild<QLabel*>(QStringLiteral("versionValue"));
    QVERIFY(caption->isVisible() && value->isVisible());
    // Geometries are relative to the parent widget, so the two rectangles below can be compared
    // only because both labels have the same one.
    QCOMPARE(caption->parentWidget(), value->parentWidget());
    // QRect::right is the last column inside the rectangle, so a strict comparison is enough to
    // show that the labels do not overlap.
    QVERIFY(caption->geometry().right() < value->geometry().left());
}

void tst_SplashScreens::startupRescueMode()
{
    PrefsFolder prefs;
    SplashScreen screen(nullptr);
    // Rescue progress ends the screen also when it never was in rescue mode.
    QSignalSpy close(&screen, &BaseSplashScreen::closeSplashScreen);
    screen.SetRescueProgress(false, QString());
    QCOMPARE(close.count(), 1);

    // The screen has to be on display from here on: isVisible is false for every child of a hidden
    // window, so the checks on the frame and the buttons would otherwise say nothing.
    screen.ShowAndFixGeometry(QRect(0, 0, 800, 600));
    auto* message = screen.findChild<QWidget*>(QStringLiteral("frameUpdateMessage"));
    auto* vertical = screen.findChild<QWidget*>(QStringLiteral("frameVertical"));
    screen.SetRescueProgress(true, QStringLiteral("Restoring the card, 1 of 3"));
    QVERIFY(screen.SplashScreenInRescueMode());
    QCOMPARE(Text(&screen, "criticalUpdateAvailableLabel"), QStringLiteral("Restoring the card, 1 of 3"));
    QVERIFY(message->isVisible());
    // During a rescue the user gets text only. The frame is shared with buttons for closing and
    // updating, and both stay hidden.
    QVERIFY(!screen.findChild<QPushButton*>(QStringLiteral("pushButtonClose"))->isVisible());
    QVERIFY(!screen.findChild<QPushButton*>(QStringLiteral("pushButtonUpdate"))->isVisible());
    // Margins and height are taken after the first report, which is the one that lays the message
    // out, and serve as the reference for the second.
    const QMargins laidOut = vertical->layout()->contentsMargins();
    const int messageHeight = message->height();

    // A second report only replaces the text: no new layout, even for a
    // text that would need more room.
    const QString longer = QStringLiteral("Restoring the card, 2 of 3. ").repeated(12);
    // The text has 28 x 12 = 336 characters, against 26 in the first report, so a screen that laid
    // itself out again would be likely to change its margins or height.
    screen.SetRescueProgress(true, longer);
    QCOMPARE(Text(&screen, "criticalUpdateAvailableLabel"), longer);
    QCOMPARE(vertical->layout()->contentsMargins(), laidOut);
    QCOMPARE(message->height(), messageHeight);

    screen.SetRescueProgress(false, QString());
    // The spy has been counting since before the first report, so the 2 is made up of the early
    // call outside rescue mode and this one. The reports with true added nothing.
    QCOMPARE(close.count(), 2);
    QVERIFY(!screen.SplashScreenInRescueMode());
}

// The kind is a plain int so that a row can hold a value outside the known ones. Kind 99 gets the
// texts, button and icon of the normal update, but the screen still reports 99 as its type.
void tst_SplashScreens::updateScreenVariants_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("closeText");
    QTest::addColumn<bool>("closeQuits");
    QTest::addColumn<QString>("icon");
    QTest::newRow("critical") << 1 << "Required Update!"
                              << "There is a required update for Rovanta Dizidov. You'll need to install this before you can continue."
                              << "Close" << true << "url(:/images/vlrovantadizidov_splashscreen_critical.png)";
    QTest::newRow("beta") << 3 << "Beta update released!"
                          << "Good news! There is beta version available for you. You have signed up to receive beta versions."
                          << "Ignore" << false << "url(:/images/vlrovantadizidov_splashscreen_beta.png)";
    QTest::newRow("normal") << 0 << "New update released!" << "There is an update for Rovanta Dizidov."
                            << "Ignore" << false << "url()";
    QTest::newRow("other kind") << 99 << "New update released!" << "There is an update for Rovanta Dizidov."
                                << "Ignore" << false << "url()";
}

void tst_SplashScreens::updateScreenVariants()
{
    QFETCH(int, kind);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(QString, closeText);
    QFETCH(bool, closeQuits);
    QFETCH(QString, icon);
    RecordedLevels levels;
    CKUpdateSplashScreen screen(UiFacadeDefs::ApplicationUpdate(kind), nullptr);
    QCOMPARE(int(screen.ApplicationUpdateType()), kind);
    QCOMPARE(levels->CallsFor(&screen), Levels{WindowLevels::TopMost});
    QCOMPARE(Text(&screen, "updateText"), title);
    QCOMPARE(Text(&screen, "updateAvailableLabel"), message);
    QCOMPARE(Text(&screen, "pushButtonClose"), closeText);
    QCOMPARE(Text(&screen, "pushButtonUpdate"), QStringLiteral("Update Rovanta Dizidov"));
    // The style sheet is searched for the icon and not compared whole, so its other rules may
    // change. For a normal update the fragment is "url()", meaning that no picture is set.
    QVERIFY(screen.findChild<QWidget*>(QStringLiteral("frameIconImage"))->styleSheet().contains(icon));

    QSignalSpy quit(&screen, &BaseSplashScreen::closeDesktopApp);
    QSignalSpy close(&screen, &BaseSplashScreen::closeSplashScreen);
    QSignalSpy install(&screen, &BaseSplashScreen::startInstallUpdate);
    screen.ShowAndFixGeometry(QRect(0, 0, 800, 600));
    QTest::mouseClick(screen.findChild<QPushButton*>(QStringLiteral("pushButtonClose")), Qt::LeftButton);
    // The close button emits exactly one of two signals. Refusing a critical update ends the
    // application, so quit is 1 and close is 0; for the other kinds it is the reverse, and only
    // the splash screen ends.
    QCOMPARE(quit.count(), closeQuits ? 1 : 0);
    QCOMPARE(close.count(), closeQuits ? 0 : 1);
    QTest::mouseClick(screen.findChild<QPushButton*>(QStringLiteral("pushButtonUpdate")), Qt::LeftButton);
    QCOMPARE(install.count(), 1);
    QCOMPARE(install.at(0).at(0).toString(), QStringLiteral("http://installupdate/"));
    // The buttons only emit signals. The screen is still open after both clicks, so hiding it is
    // left to whoever receives them.
    QVERIFY(screen.isVisible());
}

void tst_SplashScreens::updateScreenPlacement()
{
    const QRect over(100, 50, 1000, 800);
    // These two kinds follow the rectangle they are given, with the same result as the start-up
    // screen: 100 + 135 = 235 and 50 + 195 = 245.
    for (const auto kind : {UiFacadeDefs::NormalUpdate, UiFacadeDefs::BetaUpdate}) {
        CKUpdateSplashScreen screen(kind, nullptr);
        screen.ShowAndFixGeometry(over);
        QCOMPARE(screen.geometry().topLeft(), QPoint(235, 245));
        QCOMPARE(screen.size(), QSize(730, 410));
    }
    // The critical screen goes to the middle of the available area,
    // whatever rectangle it gets.
    const QRect expected = SplashLayout::CenteredInSize(QRect(0, 0, 730, 410), SplashLayout::AvailableArea());
    // The second rectangle is tiny and lies at negative coordinates, so a critical screen that
    // used it in any way would miss the expected point.
    for (const QRect& rect : {over, QRect(-500, -500, 10, 10)}) {
        CKUpdateSplashScreen screen(UiFacadeDefs::CriticalUpdate, nullptr);
        screen.ShowAndFixGeometry(rect);
        QCOMPARE(screen.geometry().topLeft(), expected.topLeft());
    }
}

// Each row names a screen and lists object names and texts alternately. For the "dns" rows the
// digit at the end is the kind, which decides the application name put into both the message and
// the download button.
void tst_SplashScreens::messageScreenTexts_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QStringList>("texts");   // object name = text, in pairs
    const QString dns = QStringLiteral("The connected device is not supported by Rovanta Dizidov. Use %1 to manage your device.");
    QTest::newRow("device not supported, kind 0")
        << "dns0" << QStringList{"DeviceNotSupportedLabel", "Device not supported", "DeviceNotSupportedMessageLabel",
                                 dns.arg("Vorlix LODGE"), "pushButtonClose", "Close", "pushButtonUpdate",
                                 "Download and Install Vorlix LODGE"};
    QTest::newRow("device not supported, kind 1")
        << "dns1" << QStringList{"DeviceNotSupportedMessageLabel", dns.arg("Brisk Media Dizidov"), "pushButtonUpdate",
                                 "Download and Install Brisk Media Dizidov"};
    QTest::newRow("device not supported, kind 2")
        << "dns2" << QStringList{"DeviceNotSupportedMessageLabel", dns.arg("Unknown App"), "pushButtonUpdate",
                                 "Download and Install Unknown App"};
    // The only button on this screen is called pushButtonUpdate but reads "Close", and it emits
    // closeDesktopApp as well. Look it up by that name.
    QTest::newRow("no internet")
        << "nointernet" << QStringList{"noInternetDizidovionLabel", "No Internet connection", "NoInternetMessageLabel",
                                       "Rovanta Dizidov will automatically reconnect when internet is available.",
                                       "pushButtonUpdate", "Close"};
    QTest::newRow("oops") << "oops" << QStringList{"OopsLabel", "Oops", "OopsMessageLabel",
                                                   "Rovanta Dizidov is temporarily unavailable. Please try again later.",
                                                   "pushButtonClose", "Close"};
}

void tst_SplashScreens::messageScreenTexts()
{
    QFETCH(QString, screen);
    QFETCH(QStringList, texts);
    RecordedLevels levels;
    std::unique_ptr<BaseSplashScreen> dialog;
    // The characters after "dns" are the kind: "dns2" gives mid(3) = "2" and so kind 2.
    if (screen.startsWith(QLatin1String("dns")))
        dialog.reset(new DeviceNotSupportedSplashScreen(UiFacadeDefs::DeviceNotSupported(screen.mid(3).toInt()), nullptr));
    else if (screen == QLatin1String("nointernet"))
        dialog.reset(new NoInternetSplashScreen(nullptr));
    else
        dialog.reset(new OopsMessageSplashScreen(nullptr));
    // Steps through the list two entries at a time. The test on i + 1 means that a name without a
    // text at the end is skipped and not read past the list; eight entries make four comparisons.
    for (int i = 0; i + 1 < texts.size(); i += 2)
        QCOMPARE(Text(dialog.get(), qPrintable(texts.at(i))), texts.at(i + 1));
    // Created hidden, already top-most, fixed at 730 x 410.
    QVERIFY(!dialog->isVisible());
    QCOMPARE(levels->CallsFor(dialog.get()), Levels{WindowLevels::TopMost});
    // Equal minimum and maximum sizes are what makes the size fixed, and they already hold before
    // the screen is first shown.
    QCOMPARE(dialog->minimumSize(), QSize(730, 410));
    QCOMPARE(dialog->maximumSize(), QSize(730, 410));
    QCOMPARE(dialog->ApplicationUpdateType(), UiFacadeDefs::NoUpdate);
    QVERIFY(!dialog->SplashScreenInRescueMode());
}

// Every row builds a fresh screen, because the signal counts must start at zero and one screen
// type appears twice with different buttons.
void tst_SplashScreens::messageScreenButtons()
{
    struct Row
    {
        // Returns a new screen that the caller owns; the loop puts it into a unique_ptr at once.
        std::function<BaseSplashScreen*()> make;
        const char* button;
        bool download;   // emits downloadAndInstall, else closeDesktopApp
        bool isDefault;  // Return presses it
    };
    const QVector<Row> rows{
        {[] { return new DeviceNotSupportedSplashScreen(UiFacadeDefs::OlderDesktopProduct, nullptr); }, "pushButtonUpdate", true, true},
        {[] { return new DeviceNotSupportedSplashScreen(UiFacadeDefs::OlderDesktopProduct, nullptr); }, "pushButtonClose", false, false},
        {[] { return new NoInternetSplashScreen(nullptr); }, "pushButtonUpdate", false, true},
        {[] { return new OopsMessageSplashScreen(nullptr); }, "pushButtonClose", false, true},
    };
    for (const Row& row : rows) {
        std::unique_ptr<BaseSplashScreen> screen(row.make());
        QSignalSpy download(screen.get(), &BaseSplashScreen::downloadAndInstall);
        QSignalSpy close(screen.get(), &BaseSplashScreen::closeDesktopApp);
        screen->ShowSplashScreen(QRect(0, 0, 800, 600));
        auto* button = screen->findChild<QPushButton*>(QLatin1String(row.button));
        // Clicking twice shows that a button neither closes the screen nor works just once: both
        // clicks must emit, and the screen must still be visible. Escape differs, as it also
        // rejects the dialog.
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(download.count(), row.download ? 2 : 0);
        QCOMPARE(close.count(), row.download ? 0 : 2);
        QVERIFY2(screen->isVisible(), row.button);
        QCOMPARE(button->isDefault(), row.isDefault);
        if (row.isDefault) {
            // The key goes to the screen and not to the button, so it works through the default
            // button. The third signal raises the sum to 3 whichever of the two signals the row
            // expects.
            QTest::keyClick(screen.get(), Qt::Key_Return);
            QCOMPARE(download.count() + close.count(), 3);
        }
    }
}

// Two of the message screens ignore the rectangle and go to the middle of the available area,
// while the third is centred over the rectangle.
void tst_SplashScreens::messageScreenPlacement()
{
    const QRect expected = SplashLayout::CenteredInSize(QRect(0, 0, 730, 410), SplashLayout::AvailableArea());
    for (const QRect& rect : {QRect(100, 50, 1000, 700), QRect(-40, 0, 10, 10)}) {
        DeviceNotSupportedSplashScreen dns(UiFacadeDefs::InDashMediaProgram, nullptr);
        dns.ShowSplashScreen(rect);
        QCOMPARE(dns.geometry().topLeft(), expected.topLeft());
        NoInternetSplashScreen noInternet(nullptr);
        noInternet.ShowSplashScreen(rect);
        QCOMPARE(noInternet.geometry().topLeft(), expected.topLeft());
    }
    OopsMessageSplashScreen oops(nullptr);
    QSignalSpy opened(&oops, &BaseSplashScreen::opened);
    oops.ShowSplashScreen(QRect(100, 50, 1000, 700));
    // The height of 700 gives 50 + (700 - 410) / 2 = 195.
    QCOMPARE(oops.geometry().topLeft(), QPoint(235, 195));
    QCOMPARE(opened.count(), 1);
    QVERIFY(oops.isVisible());
    // Showing a screen that is already visible places it again. The area is now 29 pixels narrower
    // than the dialog, so x becomes 100 - 14 = 86.
    oops.ShowSplashScreen(QRect(100, 50, 701, 700));
    QCOMPARE(oops.geometry().topLeft(), QPoint(86, 195));
}

// A message that needs more than one line lowers the device-not-supported
// screen's margins around the message block from 20 to 10, for good; the
// other screens keep 20.
void tst_SplashScreens::deviceNotSupportedMargins()
{
    const char* context = "DeviceNotSupportedSplashScreen";
    const char* source = "The connected device is not supported by Rovanta Dizidov. Use %APPNAME% to manage your device.";
    const QString longText = QStringLiteral("A message long enough to need several lines on the screen. ").repeated(6);
    // A short translation is in place before the screens are built, so the first message fits on
    // one line and the margins start at 20.
    TableTranslator shortText;
    shortText.Add(context, source, QStringLiteral("Use %APPNAME%."));
    QCoreApplication::installTranslator(&shortText);
    LanguageChange();

    DeviceNotSupportedSplashScreen dns(UiFacadeDefs::OlderDesktopProduct, nullptr);
    NoInternetSplashScreen noInternet(nullptr);
    QCOMPARE(Text(&dns, "DeviceNotSupportedMessageLabel"), QStringLiteral("Use Vorlix LODGE."));
    QCOMPARE(MessageMargins(&dns), QMargins(0, 20, 0, 20));

    TableTranslator longer;
    longer.Add(context, source, longText);
    // The no-internet screen gets the same long text as a control: its message wraps too, but its
    // margins must not move.
    longer.Add("NoInternetSplashScreen", "Rovanta Dizidov will automatically reconnect when internet is available.", longText);
    // Qt asks the most recently installed translator first, so this one hides the short text
    // without the other being removed.
    QCoreApplication::installTranslator(&longer);
    LanguageChange();
    QCOMPARE(Text(&dns, "DeviceNotSupportedMessageLabel"), longText);
    QCOMPARE(MessageMargins(&dns), QMargins(0, 10, 0, 10));
    QCOMPARE(Text(&noInternet, "NoInternetMessageLabel"), longText);
    QCOMPARE(MessageMargins(&noInternet), QMargins(0, 20, 0, 20));

    QCoreApplication::removeTranslator(&longer);
    LanguageChange();
    QCOMPARE(Text(&dns, "DeviceNotSupportedMessageLabel"), QStringLiteral("Use Vorlix LODGE."));
    // The short text is back, but the margins remain at 10. The change goes one way, so this check
    // has to follow the long text on the same screen object.
    QCOMPARE(MessageMargins(&dns), QMargins(0, 10, 0, 10));
    QCoreApplication::removeTranslator(&shortText);
    // Delivers the last change while both screens still exist, and leaves the source texts in
    // force for the tests that follow.
    LanguageChange();
}

// The application name is put in after translation, so a translator may place the marker freely.
// Every exact %APPNAME% is replaced, here two of them, the lower-case spelling is left as it is,
// and a translation without the marker is shown unchanged.
void tst_SplashScreens::placeholderInTranslations()
{
    const char* context = "DeviceNotSupportedSplashScreen";
    TableTranslator translator;
    translator.Add(context, "The connected device is not supported by Rovanta Dizidov. Use %APPNAME% to manage your device.",
                   QStringLiteral("Nutze %appname% oder %APPNAME% und wieder %APPNAME%."));
    translator.Add(context, "Download and Install %APPNAME%", QStringLiteral("Herunterladen"));
    QCoreApplication::installTranslator(&translator);
    LanguageChange();
    DeviceNotSupportedSplashScreen dns(UiFacadeDefs::InDashMediaProgram, nullptr);
    QCOMPARE(Text(&dns, "DeviceNotSupportedMessageLabel"),
             QStringLiteral("Nutze %appname% oder Brisk Media Dizidov und wieder Brisk Media Dizidov."));
    QCOMPARE(Text(&dns, "pushButtonUpdate"), QStringLiteral("Herunterladen"));
    QCoreApplication::removeTranslator(&translator);
    LanguageChange();
    // With the translator gone, the source text is looked up again and the name filled in anew, so
    // the screen has to remember its kind beyond construction.
    QCOMPARE(Text(&dns, "pushButtonUpdate"), QStringLiteral("Download and Install Brisk Media Dizidov"));
}

// The screens are widgets, so this main must create a full QApplication before any test runs.
QTEST_MAIN(tst_SplashScreens)
#include "tst_SplashScreens.moc"
