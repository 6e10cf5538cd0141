/*
 * Keeps two separate matters for one icon: which picture is up, and who displays it. Picture
 * changes, static or animated, all go through ShowImage, which sets the framework's icon and then
 * tells the panel item, if there is one. Display starts in setVisible, which asks for a tray host;
 * the answer arrives in onPublished, and Apply then decides whether the framework's own icon has
 * to stand in. The animation timer exists just while the icon is busy, so its pointer doubles as
 * the busy flag.
 */
#include "SystemTrayIcon.h"

#include "FileInfoMac.h"
#include "Log.h"
#include "StatusNotifierItem.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QMenu>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

const char* const SystemTrayIcon::kBusyMarker = ":/images/busy/";

namespace {

// The sides of the renders the build put beside the images of a folder: its
// subfolders "<N>x<N>". Looked up once per folder (the animation shows a
// frame every 126 ms).
QList<int> RenderSides(const QString& aFolder)
{
    // Folders without size subfolders are remembered too, as an empty list. The cache has no lock,
    // so calls have to stay on one thread.
    static QHash<QString, QList<int>> known;
    const auto found = known.constFind(aFolder);
    if (found != known.constEnd())
        return *found;
    // The back reference demands equal sides: "22x22" gives 22, while "22x24" and "022x022" are
    // passed over.
    static const QRegularExpression sizeFolder(QStringLiteral("^([1-9][0-9]{0,3})x\\1$"));
    QList<int> sides;
    for (const QString& name : QDir(aFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch match = sizeFolder.match(name);
        if (match.hasMatch())
            sides << match.captured(1).toInt();
    }
    std::sort(sides.begin(), sides.end());
    known.insert(aFolder, sides);
    return sides;
}

} // namespace

SystemTrayIcon::SystemTrayIcon(const QString& aImagePath, QObject* aParent)
    : QSystemTrayIcon(aParent)
    , iPreviousImage(aImagePath)
{
    ShowImage(aImagePath);
}

SystemTrayIcon::~SystemTrayIcon()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "~SystemTrayIcon"), QStringLiteral("Enter."));
}

// Starts from the image itself and adds the renders that exist, since a size folder need not hold
// every image. For ":/a/b.png" and side 22 it looks for ":/a/22x22/b.png".
QIcon SystemTrayIcon::IconAt(const QString& aImagePath)
{
    QIcon icon(aImagePath);
    const QFileInfo image(aImagePath);
    for (int size : RenderSides(image.path())) {
        const QString render = QStringLiteral("%1/%2x%2/%3").arg(image.path()).arg(size).arg(image.fileName());
        if (QFileInfo::exists(render))
            icon.addFile(render, QSize(size, size));
    }
    return icon;
}

void SystemTrayIcon::ShowImage(const QString& aImagePath)
{
    iCurrentImagePath = aImagePath;
    setIcon(IconAt(aImagePath));
    if (iItem)
        iItem->IconChanged();
}

void SystemTrayIcon::setVisible(bool aVisible)
{
    // Set before the host is asked, because onPublished reads it to decide whether an answer still
    // matters.
    iVisible = aVisible;
    if (aVisible) {
        if (!iItem) {
            iItem = new StatusNotifierItem(this);
            connect(iItem, &StatusNotifierItem::published, this, &SystemTrayIcon::onPublished);
        }
        // Asks for a host once, then follows it; again after a hide.
        iItem->Publish();
    } else if (iItem) {
        iItem->Withdraw();
        iOnHost = false;
    }
    Apply();
}

void SystemTrayIcon::onPublished(bool aOk)
{
    const QByteArray function = Log::ClassFunction(this, "onPublished");
    // Only the first answer is recorded; later ones move the icon on and off a host but leave this
    // choice alone.
    if (iFrameworkTray == FrameworkTray::Unknown)
        iFrameworkTray = aOk ? FrameworkTray::StatusNotifier : FrameworkTray::XEmbed;
    // An answer that comes in after a hide must not count as being on a host.
    iOnHost = aOk && iVisible;
    if (iOnHost) {
        RD_DEBUG_AS(function.constData(), QStringLiteral("the icon is on the tray host %1").arg(iItem->ServiceName()));
    } else if (iFrameworkTray == FrameworkTray::XEmbed) {
        RD_DEBUG_AS(function.constData(), QStringLiteral("no tray host on the bus, the framework shows the icon"));
    } else {
        RD_DEBUG_AS(function.constData(),
                    QStringLiteral("no tray host on the bus: no icon until one is back; the desktop entry's actions "
                                   "reach the menu"));
    }
    Apply();
}

void SystemTrayIcon::Apply()
{
    // Until the first answer the tray kind is Unknown, so nothing is shown by the framework yet.
    // With XEmbed, losing the host turns this true; with StatusNotifier it stays false.
    const bool framework = iVisible && !iOnHost && iFrameworkTray == FrameworkTray::XEmbed;
    // The framework's icon is touched only when it changes: hiding one that
    // was never shown may start the framework's own bus connection.
    if (framework != QSystemTrayIcon::isVisible())
        QSystemTrayIcon::setVisible(framework);
}

void SystemTrayIcon::SetIcon(const QString& aImagePath)
{
    if (aImagePath == QLatin1String(kBusyMarker)) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "SetIcon"), QStringLiteral("Setting dynamic icon %1").arg(aImagePath));
        // Shows a frame at once instead of after the first 126 ms. The previous image is left
        // alone, so ResetImageToPrevious can return to it.
        SetBusyIcon();
        StartBusy();
        return;
    }
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "SetIcon"), QStringLiteral("Setting static icon %1").arg(aImagePath));
    iPreviousImage = aImagePath;
    // The animation ends before the image is shown, or the next tick would paint a frame over it.
    StopBusy();
    ShowImage(aImagePath);
}

void SystemTrayIcon::SetTooltipText(const QString& aText, bool aAsDefault)
{
    // An empty text never replaces the default; it asks for the default to be shown.
    if (aAsDefault && !aText.isEmpty())
        iDefaultTooltip = aText;
    if (!aText.isEmpty()) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "SetTooltipText"), QStringLiteral("tooltip is %1").arg(aText));
        setToolTip(aText);
    } else {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "SetTooltipText"), QStringLiteral("default tooltip is %1").arg(iDefaultTooltip));
        setToolTip(iDefaultTooltip);
    }
    if (iItem)
        iItem->ToolTipChanged();
}

void SystemTrayIcon::SetPreviousImage(const QString& aImagePath)
{
    // Takes effect at the next reset; the picture on show stays as it is.
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "SetPreviousImage"), QStringLiteral("Setting previous icon %1").arg(aImagePath));
    iPreviousImage = aImagePath;
}

void SystemTrayIcon::ResetImageToPrevious()
{
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ResetImageToPrevious"), QStringLiteral("Reseting image to previous %1").arg(iPreviousImage));
    StopBusy();
    ShowImage(iPreviousImage);
}

bool SystemTrayIcon::IsBusy() const
{
    return iAnimationTimer != nullptr;
}

int SystemTrayIcon::AnimationInterval() const
{
    // The division comes first: 500 / 4 + 1 = 126 ms, so a round of four frames takes 504 ms.
    return 500 / iFrameCount + 1;
}

void SystemTrayIcon::Stop()
{
    StopBusy();
    if (QMenu* menu = contextMenu()) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "Stop"), QStringLiteral("closing menu"));
        menu->close();
    }
}

bool SystemTrayIcon::IsMaskIcon()
{
    const QPair<int, int> version = FileInfoMac::GetOSVersion();
    RD_DEBUG_AS("SystemTrayIcon::IsMaskIcon", QStringLiteral("os version is %1.%2").arg(version.first).arg(version.second));
    return version.first == 10 && version.second >= 14;
}

void SystemTrayIcon::SetBusyIcon()
{
    const QString variant = IsMaskIcon() ? QStringLiteral("_10_14") : QStringLiteral("_5_5");
    // Both texts go in with one call, then the frame number padded to two digits: frame 3 gives
    // ":/images/icons/mac/busy_5_5_03.png".
    const QString path = QStringLiteral("%1/busy%2_%3.png")
                             .arg(QStringLiteral(":/images/icons/mac"), variant)
                             .arg(iCurrentFrame, 2, 10, QLatin1Char('0'));
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "SetBusyIcon"), QStringLiteral("the icon path %1").arg(path));
    ShowImage(path);
}

void SystemTrayIcon::StartBusy()
{
    if (iAnimationTimer)
        return;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "StartBusy"), QStringLiteral("starting timer"));
    iAnimationTimer = new QTimer(this);
    connect(iAnimationTimer, &QTimer::timeout, this, &SystemTrayIcon::onTimer);
    iAnimationTimer->start(AnimationInterval());
}

void SystemTrayIcon::StopBusy()
{
    if (!iAnimationTimer)
        return;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "StopBusy"), QStringLiteral("stopping timer"));
    iAnimationTimer->stop();
    // Deletion waits for the event loop, since the call may come from within the timer's own
    // signal. Clearing the pointer at once lets StartBusy make a new timer straight away.
    iAnimationTimer->deleteLater();
    iAnimationTimer = nullptr;
    iCurrentFrame = 1;
}

void SystemTrayIcon::onTimer()
{
    // Frames run 1 to 4: 1 % 4 + 1 = 2, and 4 % 4 + 1 = 1 starts over.
    iCurrentFrame = (iCurrentFrame % iFrameCount) + 1;
    SetBusyIcon();
}
