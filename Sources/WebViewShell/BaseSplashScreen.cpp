/*
 * Gives the derived screens their common window behaviour: showing, modality, keyboard handling,
 * retranslation and the switch between top-most and normal level. Focus and pointer events, like
 * outside callers, end in RaiseLevel or LowerLevel, which share iTopMost. Texts and geometry are
 * left to the derived classes through the pure virtual methods, while the rescue and update
 * queries have neutral defaults here.
 */
#include "BaseSplashScreen.h"

#include "IniFormat.h"
#include "Log.h"
#include "SystemConfig.h"
#include "UIHelpers.h"
#include "WindowLevel.h"

#include <QKeyEvent>
#include <QPointer>
#include <QSettings>

const char gLockVisibility[] = "LockVisibility";
const char kApp[] = "App";
const char kVersion[] = "Version";

// The plug-in's images live in a static library: their registration has to
// be referenced to be linked in.
static void InitWebViewShellResources()
{
    // The static initialiser runs the registration once, however many screens are created. The
    // function stands outside any namespace because Q_INIT_RESOURCE cannot be used inside one.
    static const bool done = [] {
        Q_INIT_RESOURCE(WebViewShell);
        return true;
    }();
    Q_UNUSED(done);
}

BaseSplashScreen::BaseSplashScreen(QWidget* aParent)
    : QDialog(aParent)
    , iTopMost(false)
{
    // Done in the base constructor, so the images are registered before a derived constructor
    // runs.
    InitWebViewShellResources();
    setWindowFlags(Qt::SplashScreen);
    setProperty(gLockVisibility, false);
}

BaseSplashScreen::~BaseSplashScreen() = default;

void BaseSplashScreen::Show()
{
    RD_TRACE(QStringLiteral("Enter."));
    emit opened();
    show();
    setFocusPolicy(Qt::StrongFocus);
    activateWindow();
    raise();
}

void BaseSplashScreen::ChangeModality(Qt::WindowModality aModality)
{
    RD_TRACE(QStringLiteral("modality %1").arg(aModality));
    // Qt applies a new modality to a visible window only after it has been hidden and shown again.
    hide();
    setWindowModality(aModality);
    show();
}

void BaseSplashScreen::RemoveModalState()
{
    if (windowModality() == Qt::ApplicationModal)
        ChangeModality(Qt::NonModal);
}

void BaseSplashScreen::SetTopLevelWindow(bool aTopMost)
{
    if (aTopMost)
        RaiseLevel();
    else
        LowerLevel();
}

void BaseSplashScreen::UpdateTranslations()
{
    RetranslateUi();
    UpdateUI();
}

QString BaseSplashScreen::Version() const
{
    QSettings settings(SystemConfig::GetPrefsIniPath(), IniFormat::Format());
    settings.beginGroup(QLatin1String(kApp));
    return settings.value(QLatin1String(kVersion), QVariant()).toString();
}

bool BaseSplashScreen::SplashScreenInRescueMode() const
{
    return false;
}

void BaseSplashScreen::SetRescueProgress(bool, const QString&)
{
}

void BaseSplashScreen::ShowSplashScreen(const QRect&)
{
}

UiFacadeDefs::ApplicationUpdate BaseSplashScreen::ApplicationUpdateType() const
{
    return UiFacadeDefs::NoUpdate;
}

void BaseSplashScreen::keyPressEvent(QKeyEvent* aEvent)
{
    if (aEvent->key() == Qt::Key_Escape) {
        RD_TRACE(QStringLiteral("Escape key pressed, closing DA"));
        const QPointer<BaseSplashScreen> self(this);
        emit closeDesktopApp();
        // A receiver is to schedule the screen's deletion, not to delete it;
        // should one delete it all the same, nothing of it is touched again.
        if (!self)
            return;
    }
    QDialog::keyPressEvent(aEvent);
}

void BaseSplashScreen::focusInEvent(QFocusEvent* aEvent)
{
    QDialog::focusInEvent(aEvent);
}

void BaseSplashScreen::focusOutEvent(QFocusEvent* aEvent)
{
    // Focus moving to a child of the screen does not count as leaving it, so the level stays.
    if (aEvent && aEvent->type() == QEvent::FocusOut && !UIHelpers::HasChildWithFocus(this) && iTopMost)
        LowerLevel();
    QDialog::focusOutEvent(aEvent);
}

void BaseSplashScreen::enterEvent(QEvent* aEvent)
{
    // leaveEvent lowers the screen, so an entering pointer normally raises it. It lowers only a
    // screen that was already top-most, for instance through SetTopLevelWindow.
    if (iTopMost)
        LowerLevel();
    else
        RaiseLevel();
    QDialog::enterEvent(aEvent);
}

void BaseSplashScreen::leaveEvent(QEvent* aEvent)
{
    LowerLevel();
    QDialog::leaveEvent(aEvent);
}

void BaseSplashScreen::changeEvent(QEvent* aEvent)
{
    if (aEvent && aEvent->type() == QEvent::LanguageChange) {
        RetranslateUi();
        UpdateUI();
    }
    QDialog::changeEvent(aEvent);
}

void BaseSplashScreen::RaiseLevel()
{
    if (iTopMost)
        return;
    // Set before the level call, so an event arriving during that call already sees the new state.
    iTopMost = true;
    WindowLevel::SetWindowLevelTopMost(this);
}

void BaseSplashScreen::LowerLevel()
{
    if (!iTopMost)
        return;
    iTopMost = false;
    WindowLevel::SetWindowLevelNormal(this);
}
