#pragma once

#include <QIcon>
#include <QString>
#include <QSystemTrayIcon>

class QTimer;
class StatusNotifierItem;

// The application's tray icon: the framework's tray icon with a four-frame
// busy animation on a timer of its own (126 ms a frame), a remembered static
// image to return to after a passing state, and a default tooltip shown
// whenever an empty text is set.
//
// Image paths are resource paths; the busy marker ":/images/busy/" names no
// image and only starts the animation. The frames are
// ":/images/icons/mac/busy_10_14_0%1.png" on system versions 10.14 to 10.x
// and ":/images/icons/mac/busy_5_5_0%1.png" otherwise (%1 = 1 to 4).
// An image shown is the picture at its path together with the renders of
// the same image at other sizes that the build puts beside it,
// "<folder>/<N>x<N>/<file>" for every such size folder of the image's folder
// (the sizes are listed once, with the tray images in
// Sources/RovantaDizidov/Artwork.cmake), so that a panel drawing larger or
// at a higher density picks a sharp one.
//
// On the desktop's panel: setVisible(true) looks for a tray host on the
// session bus (StatusNotifierItem, asynchronously) and follows it from then
// on: while there is one, the icon is published there, its tooltip's first
// line as the title and the rest as the description, its picture at every
// size; a host that appears later (a panel started after the program) gets
// the icon, and one that goes away takes it along.
// While no host is there, the framework shows the icon as it does on its
// own (an XEmbed tray, which it follows itself as such trays come and go),
// provided the framework's tray is that one: the framework decides once,
// when the first tray icon of the process is made, and makes its own
// StatusNotifier item instead when a host was there. The first answer of the
// host search, asked right after the icon is made, stands for that
// decision: with a host there at first, the framework's icon is never shown
// (it would be a second item on the next host), and while no host is there
// the program goes without an icon; the desktop entry's actions reach its
// menu's entries then (see MainWindow::ChooseMenuEntry).
// isVisible() answers what was asked at once.
class SystemTrayIcon : public QSystemTrayIcon
{
    Q_OBJECT
    Q_PROPERTY(bool visible READ isVisible WRITE setVisible DESIGNABLE false)

public:
    static const char* const kBusyMarker;

    SystemTrayIcon(const QString& aImagePath, QObject* aParent = nullptr);
    ~SystemTrayIcon() override;

    void SetIcon(const QString& aImagePath);
    void SetTooltipText(const QString& aText, bool aAsDefault);
    void SetPreviousImage(const QString& aImagePath);
    void ResetImageToPrevious();
    bool IsBusy() const;
    void Stop();

    // What the icon shows and remembers (for tests and diagnostics).
    QString CurrentImagePath() const { return iCurrentImagePath; }
    QString PreviousImage() const { return iPreviousImage; }
    QString DefaultTooltip() const { return iDefaultTooltip; }
    int CurrentFrame() const { return iCurrentFrame; }
    int AnimationInterval() const;

    void StartBusy();
    void StopBusy();
    void SetBusyIcon();
    static bool IsMaskIcon();

    // The image at a path with its renders at the other sizes.
    static QIcon IconAt(const QString& aImagePath);

    // The icon on the panel (these hide the framework's own, which shows
    // it without asking for a tray host).
    bool isVisible() const { return iVisible; }
    // Whether the icon is on a tray host on the bus now, and whether the
    // framework shows it now (for tests and diagnostics).
    bool IsOnStatusNotifierHost() const { return iOnHost; }
    bool IsShownByFramework() const { return QSystemTrayIcon::isVisible(); }

public slots:
    void onTimer();
    void setVisible(bool aVisible);
    void show() { setVisible(true); }
    void hide() { setVisible(false); }

private:
    // The framework's own tray, as the first host search found the desktop.
    enum class FrameworkTray {
        Unknown,
        XEmbed, // no host at first: the framework embeds its icon
        StatusNotifier // a host at first: the framework's icon would be an item
    };

    void ShowImage(const QString& aImagePath);
    void onPublished(bool aOk);
    // Shows the framework's icon exactly while it is the icon's way.
    void Apply();

    QTimer* iAnimationTimer = nullptr;
    int iCurrentFrame = 1;
    const int iFrameCount = 4;
    QString iPreviousImage;
    QString iDefaultTooltip;
    QString iCurrentImagePath;
    bool iVisible = false;
    bool iOnHost = false;
    FrameworkTray iFrameworkTray = FrameworkTray::Unknown;
    StatusNotifierItem* iItem = nullptr;
};
