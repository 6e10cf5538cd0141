/*
 * Animates a spinner by swapping the background image in a child frame's style sheet. Initialise()
 * takes the size from the first image, then a repeating timer moves the frame number on and
 * ApplyFrame() shows it. The timer pointer doubles as the running state: null means stopped.
 */
#include "UpdaterIconWidget.h"

#include "Log.h"

#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>

UpdaterIconWidget::UpdaterIconWidget(QWidget* aParent)
    : QFrame(aParent)
    , iTimer(nullptr)
    , iImageFrame(new QFrame(this))
    , iFrameNumber(1)
    , iImagePrefix(QStringLiteral("Spinner/Spinner_"))
    , iFrameCount(18)
    , iLayout(new QVBoxLayout(this))
{
    iLayout->setSpacing(0);
    iLayout->setContentsMargins(0, 0, 0, 0);
}

UpdaterIconWidget::~UpdaterIconWidget()
{
    // Deleting a child takes it off its parent's list, so QObject does not delete it a second
    // time; null is harmless.
    delete iTimer;
}

QString UpdaterIconWidget::FramePath(int aFrame) const
{
    // The number is padded to two digits: frame 7 gives "Spinner_07.png".
    return QStringLiteral(":/images/%1%2.png").arg(iImagePrefix).arg(aFrame, 2, 10, QLatin1Char('0'));
}

void UpdaterIconWidget::Initialise()
{
    const QPixmap first(FramePath(1));
    resize(first.size());
    iImageFrame->resize(first.size());
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "Initialise"), QStringLiteral("icon: %1, %2").arg(width()).arg(height()));
    ApplyFrame();
}

void UpdaterIconWidget::ApplyFrame()
{
    iImageFrame->setStyleSheet(
        QStringLiteral("QFrame{ border-width: 0; border-image: none; background-image: url(:/images/%1%2.png);"
                       "background-repeat: repeat-no;background-position: center;}")
            .arg(iImagePrefix)
            .arg(iFrameNumber, 2, 10, QLatin1Char('0')));
}

void UpdaterIconWidget::StartAnimation()
{
    if (iTimer)
        return;
    iTimer = new QTimer(this);
    connect(iTimer, &QTimer::timeout, this, &UpdaterIconWidget::onTimer);
    // A frame count of zero would divide by zero, hence the fixed interval.
    iTimer->start(iFrameCount > 0 ? 1000 / iFrameCount + 1 : 100);
}

void UpdaterIconWidget::StopAnimation()
{
    if (!iTimer)
        return;
    iTimer->stop();
    // Deferred deletion keeps the timer valid if the stop comes from within its own timeout. The
    // frame number is kept, so a later start goes on from the same image.
    iTimer->deleteLater();
    iTimer = nullptr;
}

void UpdaterIconWidget::onTimer()
{
    // Frames count from 1, so 18 is followed by 1, not 0.
    iFrameNumber = iFrameNumber >= iFrameCount ? 1 : iFrameNumber + 1;
    ApplyFrame();
}
