#pragma once

#include <QFrame>

class QTimer;
class QVBoxLayout;

// The updater's spinner: a turning ring drawn from eighteen images
// (":/images/Spinner/Spinner_01.png" to "_18.png", 36 x 36 pixels), shown
// one after the other on an image frame at the widget's top left corner.
//
// StartAnimation() turns it (one image every 1000 / 18 + 1 = 56 ms, about
// one turn a second; a second call keeps the one timer); StopAnimation()
// stops it. Everything runs on the GUI thread.
class UpdaterIconWidget : public QFrame
{
    Q_OBJECT

public:
    explicit UpdaterIconWidget(QWidget* aParent = nullptr);
    ~UpdaterIconWidget() override;

    // Sizes the widget to the first image and shows it.
    void Initialise();
    // Shows the current frame's image.
    void ApplyFrame();
    void StartAnimation();
    void StopAnimation();

    int FrameNumber() const { return iFrameNumber; }
    int FrameCount() const { return iFrameCount; }
    // The animation timer; null while the spinner stands still.
    const QTimer* AnimationTimer() const { return iTimer; }
    // The image path of a frame (1 to the frame count).
    QString FramePath(int aFrame) const;

private slots:
    void onTimer();

private:
    QTimer* iTimer;
    QFrame* iImageFrame;
    int iFrameNumber;
    QString iImagePrefix;
    int iFrameCount;
    QVBoxLayout* iLayout;
};
