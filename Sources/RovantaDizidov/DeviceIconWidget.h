#pragma once

#include <QFrame>
#include <QString>

class QTimer;
class QVBoxLayout;

// An animated busy icon: the numbered resource images ":/images/<prefix><NN>.png"
// (NN from 01 to the frame count) shown one after the other on an inner
// image frame. Initialise() shows frame 01 (and sets the frame count to 18);
// each tick of a running animation shows the next frame, after the last one
// frame 01 again, every 1000 / count + 1 ms (56 ms for 18 frames). SetImage()
// stops the animation and shows one image instead. After Freeze() nothing
// starts, stops or changes the picture any more. Main thread.
class DeviceIconWidget : public QFrame
{
    Q_OBJECT

public:
    explicit DeviceIconWidget(QWidget* aParent = nullptr);
    ~DeviceIconWidget() override;

    void Initialise(const QString& aPrefix);
    void StartAnimation();
    void StopAnimation();
    void Freeze();
    void SetImage(const QString& aPath);
    void ShowIcon();

    QFrame* ImageFrame() const { return iImageFrame; }
    const QTimer* AnimationTimer() const { return iTimer; }
    int FrameNumber() const { return iFrameNumber; }
    int FrameCount() const { return iFrameCount; }
    QString Prefix() const { return iPrefix; }
    bool IsFrozen() const { return iFrozen; }

public slots:
    void onTimer();

private:
    QString FramePath(int aFrame) const;

    QFrame* iImageFrame;
    QVBoxLayout* iLayout;
    QTimer* iTimer = nullptr;
    int iFrameNumber = 1;
    bool iFrozen = false;
    QString iPrefix = QStringLiteral("busy/Busy_");
    int iFrameCount = 12;
};
