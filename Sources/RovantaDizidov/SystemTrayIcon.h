#pragma once

#include <QIcon>
#include <QString>
#include <QSystemTrayIcon>

class QTimer;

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
// "<folder>/<N>x<N>/<file>" for N in kSizes (those that exist), so that a
// panel drawing larger or at a higher density picks a sharp one.
class SystemTrayIcon : public QSystemTrayIcon
{
    Q_OBJECT

public:
    static const char* const kBusyMarker;
    // The sizes rendered beside each tray image (cmake: the tray images of
    // Sources/RovantaDizidov/Artwork.cmake); the image itself is 22 x 22.
    static const QList<int> kSizes;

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

public slots:
    void onTimer();

private:
    void ShowImage(const QString& aImagePath);

    QTimer* iAnimationTimer = nullptr;
    int iCurrentFrame = 1;
    const int iFrameCount = 4;
    QString iPreviousImage;
    QString iDefaultTooltip;
    QString iCurrentImagePath;
};
