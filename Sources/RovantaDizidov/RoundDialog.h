#pragma once

#include <QDialog>
#include <QPair>
#include <QRect>
#include <QString>

class QTimer;

// The frameless popup base of every window of the program. It places itself
// below the tray icon (centred under it, 20 pixels inside the screen's left
// and right edges) and follows the icon when resized; it can fade out after
// the pointer left it (2000 ms, then ten steps of 0.1 opacity 100 ms apart)
// and then hide or emit closeDialog; it rises to the top-most window level
// while the pointer is over it; it can be dragged by its top 30 pixels.
// Once closed (closeEvent) it does none of this any more. Main thread.
class RoundDialog : public QDialog
{
    Q_OBJECT

public:
    RoundDialog(bool aFadeOnLeave, bool aCloseWhenFaded, bool aMovable, QWidget* aParent = nullptr);
    ~RoundDialog() override;

    virtual void ShowDialogAndFixGeometry(const QRect& aTrayIconRect);
    virtual void SetFadeProperties(const QList<QPair<QString, QString>>& aProperties);
    virtual bool CustomMask(QRegion& aRegion);
    virtual void AdjustFixedGeometry(const QRect& aGeometry);

    void startAutoFade();
    void SuspendAutoFade(bool aSuspend) { iAutoFadeSuspended = aSuspend; }
    void SetTopMost(bool aTopMost);
    void SetFixGeometryOnResize(bool aFix) { iFixGeometryOnResize = aFix; }
    bool IsClosing() const { return iClosing; }
    void Resize(const QSize& aNewSize, const QSize& aOldSize, bool aAdjustWidth, int aForce);

    QRect TrayIconRect() const { return iTrayIconRect; }
    QString Text() const { return iText; }
    void SetText(const QString& aText) { iText = aText; }
    bool IsFading() const { return windowOpacity() < 1.0; }
    bool IsTopMost() const { return iTopMost; }
    bool IsHovered() const { return iHovered; }
    bool FollowsTrayIcon() const { return iFollowTrayIcon; }
    int LeaveTimeout() const { return iLeaveTimeout; }
    int FadeDuration() const { return iFadeDuration; }
    int FadeUpdateRate() const { return iFadeUpdateRate; }
    void SetShapeFlag(bool aShape) { iShape = aShape; }

    void setVisible(bool aVisible) override;

signals:
    void closeDialog();

public slots:
    void onLeaveTimeout();
    void onOpacityTimeout();

protected:
    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseMoveEvent(QMouseEvent* aEvent) override;
    void focusInEvent(QFocusEvent* aEvent) override;
    void focusOutEvent(QFocusEvent* aEvent) override;
    void enterEvent(QEvent* aEvent) override;
    void leaveEvent(QEvent* aEvent) override;
    void resizeEvent(QResizeEvent* aEvent) override;
    void closeEvent(QCloseEvent* aEvent) override;

private:
    void UpdateMask();

    QRect iTrayIconRect;
    QTimer* iLeaveTimer = nullptr;
    QTimer* iOpacityTimer = nullptr;
    QString iText;
    int iLeaveTimeout = 2000;
    int iFadeUpdateRate = 10;
    int iFadeDuration = 1000;
    bool iHovered = false;
    QPoint iDragOffset;
    bool iDragging = false;
    bool iFadeOnLeave;
    bool iCloseWhenFaded;
    bool iAutoFadeSuspended = false;
    bool iShape = false;
    bool iFollowTrayIcon = true;
    bool iMovable;
    bool iClosing = false;
    bool iFixGeometryOnResize = true;
    bool iTopMost = false;
};
