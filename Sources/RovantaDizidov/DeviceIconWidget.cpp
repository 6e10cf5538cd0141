/*
 * Shows an icon as the background image of an inner frame, either a fixed picture or a looping
 * series of numbered resource images. A timer that exists only while the animation runs moves it
 * on, and its pointer doubles as the "running" flag.
 */
#include "DeviceIconWidget.h"

#include "Log.h"

#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>

DeviceIconWidget::DeviceIconWidget(QWidget* aParent)
    : QFrame(aParent)
    , iImageFrame(new QFrame(this))
    , iLayout(new QVBoxLayout(this))
{
    iImageFrame->setObjectName(QStringLiteral("imageFrame"));
    iLayout->setSpacing(0);
    iLayout->setContentsMargins(0, 0, 0, 0);
}

DeviceIconWidget::~DeviceIconWidget()
{
    delete iTimer;
}

QString DeviceIconWidget::FramePath(int aFrame) const
{
    // The number is padded to two digits: prefix "sync" and frame 3 give ":/images/sync03.png".
    return QStringLiteral(":/images/%1%2.png").arg(iPrefix).arg(aFrame, 2, 10, QLatin1Char('0'));
}

void DeviceIconWidget::Initialise(const QString& aPrefix)
{
    iPrefix = aPrefix;
    iFrameCount = 18;
    const QString path = FramePath(iFrameNumber);
    const QPixmap image(path);
    if (!image.isNull()) {
        resize(image.size());
        iImageFrame->resize(image.size());
    }
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "Initialise"), QStringLiteral("icon: %1, %2").arg(width()).arg(height()));
    iImageFrame->setStyleSheet(QStringLiteral("QFrame { border-width: 0; border-image: none; background-image: "
                                              "url(%1);background-repeat: repeat-no;background-position: center;}")
                                   .arg(path));
    // The first frame is on show already, so the timer starts with the next.
    ++iFrameNumber;
}

void DeviceIconWidget::StartAnimation()
{
    if (iFrozen || iTimer)
        return;
    iTimer = new QTimer(this);
    connect(iTimer, &QTimer::timeout, this, &DeviceIconWidget::onTimer);
    // One round takes about a second: 1000 / 18 + 1 = 56 ms per frame.
    iTimer->start(iFrameCount > 0 ? 1000 / iFrameCount + 1 : 100);
}

void DeviceIconWidget::onTimer()
{
    // The frame due now, then the one after it (after the last, the first).
    const int frame = iFrameCount > 0 ? (iFrameNumber - 1) % iFrameCount + 1 : 1;
    // With 18 frames, 17 leads to 18 and 18 back to 1.
    iFrameNumber = iFrameCount > 0 ? frame % iFrameCount + 1 : 1;
    if (iFrozen)
        return;
    iImageFrame->setStyleSheet(QStringLiteral("QFrame{ border-width: 0; border-image: none; background-image: "
                                              "url(%1);background-repeat: repeat-no;background-position: center;}")
                                   .arg(FramePath(frame)));
}

void DeviceIconWidget::StopAnimation()
{
    if (iFrozen || !iTimer)
        return;
    iTimer->stop();
    // Deleted later, as the call may come from the timer's own signal; the null pointer lets
    // StartAnimation() begin again.
    iTimer->deleteLater();
    iTimer = nullptr;
}

void DeviceIconWidget::SetImage(const QString& aPath)
{
    if (iFrozen)
        return;
    StopAnimation();
    iImageFrame->setStyleSheet(QStringLiteral("QFrame{ border-width: 0; border-image: none; background-image: "
                                              "url(%1);background-repeat: repeat-no;background-position: top;}")
                                   .arg(aPath));
    iImageFrame->repaint();
}

void DeviceIconWidget::Freeze()
{
    // Nothing here lifts this; a running timer goes on ticking, but the picture stays.
    iFrozen = true;
}

void DeviceIconWidget::ShowIcon()
{
    iImageFrame->show();
    iLayout->update();
}
