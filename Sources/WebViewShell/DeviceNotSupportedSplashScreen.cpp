/*
 * Shows a screen saying that the connected device needs another application, and offers to install
 * that application or to close this one. The kind given at construction picks the application's
 * name, which is put into the translated texts. The layout depends on those texts, so they are set
 * before the message is measured and the frames are laid out again. Showing repeats the layout
 * step, then centres the window and makes it visible.
 */
#include "DeviceNotSupportedSplashScreen.h"

#include "Log.h"
#include "SplashLayout.h"
#include "ui_DeviceNotSupportedSplashScreen.h"

namespace {

// Must stand in every translation exactly as written here, since the replacement respects case.
const char kAppNamePlaceholder[] = "%APPNAME%";
// The message label's minimum height: a taller message gets the smaller
// margins around the message block.
const int kSingleLineHeight = 16;
// In pixels, for the top and bottom margins alike.
const int kTallMessageMargin = 10;

} // namespace

DeviceNotSupportedSplashScreen::DeviceNotSupportedSplashScreen(UiFacadeDefs::DeviceNotSupported aKind,
                                                               QWidget* aParent)
    : BaseSplashScreen(aParent)
    , iUi(new Ui_DeviceNotSupportedSplashScreen)
    , iKind(aKind)
{
    iUi->setupUi(this);
    SetTopLevelWindow(true);
    // Neither button is handled here: both clicks go straight to members of the base class.
    connect(iUi->pushButtonUpdate, &QPushButton::clicked, this, &BaseSplashScreen::downloadAndInstall);
    connect(iUi->pushButtonClose, &QPushButton::clicked, this, &BaseSplashScreen::closeDesktopApp);
    RetranslateUi();
    // Needs the texts RetranslateUi has just set, because the margins follow from the message's
    // height.
    UpdateUI();
}

DeviceNotSupportedSplashScreen::~DeviceNotSupportedSplashScreen()
{
    delete iUi;
}

QString DeviceNotSupportedSplashScreen::ApplicationName(UiFacadeDefs::DeviceNotSupported aKind)
{
    // Without a default case, a value outside the two kinds falls through to the name after the
    // switch.
    switch (aKind) {
    case UiFacadeDefs::OlderDesktopProduct:
        return QStringLiteral("Vorlix LODGE");
    case UiFacadeDefs::InDashMediaProgram:
        return QStringLiteral("Brisk Media Dizidov");
    }
    return QStringLiteral("Unknown App");
}

// The rectangle passed in is ignored: the screen keeps its own size and is centred in the
// available area.
void DeviceNotSupportedSplashScreen::ShowSplashScreen(const QRect&)
{
    SetTopLevelWindow(true);
    iUi->DeviceNotSupportedLabel->show();
    iUi->DeviceNotSupportedMessageLabel->show();
    iUi->frameUpdateMessage->show();
    UpdateUI();
    ShowAndFixGeometry(geometry());
}

void DeviceNotSupportedSplashScreen::ShowAndFixGeometry(const QRect&)
{
    // Placed before it is shown, so the window does not appear elsewhere and then jump.
    setGeometry(GetCenteredGeometry());
    Show();
}

QRect DeviceNotSupportedSplashScreen::GetCenteredGeometry() const
{
    // Only computes the place; moving the window is left to ShowAndFixGeometry.
    const QRect placed = SplashLayout::CenteredInSize(geometry(), SplashLayout::AvailableArea());
    RD_TRACE(QStringLiteral("from (%1,%2 %3x%4) to (%5,%6)")
                 .arg(geometry().x()).arg(geometry().y()).arg(geometry().width()).arg(geometry().height())
                 .arg(placed.x()).arg(placed.y()));
    return placed;
}

void DeviceNotSupportedSplashScreen::RetranslateUi()
{
    RD_TRACE(QStringLiteral("Enter."));
    const QString close = tr("Close");
    QString download = tr("Download and Install %APPNAME%");
    iUi->DeviceNotSupportedLabel->setText(tr("Device not supported"));
    QString message = tr("The connected device is not supported by Rovanta Dizidov. Use %APPNAME% to manage your device.");
    const QString name = ApplicationName(iKind);
    // Replaced after translation, so each language can put the name where its grammar wants it.
    // For OlderDesktopProduct the English button reads "Download and Install Vorlix LODGE".
    message.replace(QLatin1String(kAppNamePlaceholder), name, Qt::CaseSensitive);
    download.replace(QLatin1String(kAppNamePlaceholder), name, Qt::CaseSensitive);
    iUi->DeviceNotSupportedMessageLabel->setText(message);
    // Has to follow setText, as the fit is made for the text the label holds; the returned height
    // is not needed here.
    CalculateMessageLabelHeight();
    iUi->pushButtonClose->setText(close);
    iUi->pushButtonUpdate->setText(download);
}

int DeviceNotSupportedSplashScreen::CalculateMessageLabelHeight()
{
    return SplashLayout::FitLabel(iUi->DeviceNotSupportedMessageLabel, iUi->frameMessage->width(), this, false);
}

void DeviceNotSupportedSplashScreen::UpdateUI()
{
    const int height = CalculateMessageLabelHeight();
    // A height of 16 keeps the margins from the form, while 17 already gets 10 above and below.
    // The left and right margins stay as they are.
    if (height > kSingleLineHeight) {
        if (QLayout* layout = iUi->frameMessage->layout()) {
            const QMargins margins = layout->contentsMargins();
            layout->setContentsMargins(margins.left(), kTallMessageMargin, margins.right(), kTallMessageMargin);
        }
        SplashLayout::ReLayOut(iUi->frameMessage, iUi->frameMessage->contentsRect());
    }
    SplashLayout::ReLayOut(iUi->frameUpdateMessage, iUi->frameUpdateMessage->contentsRect());
    SplashLayout::ReLayOut(iUi->frameVertical, iUi->frameVertical->contentsRect());
}
