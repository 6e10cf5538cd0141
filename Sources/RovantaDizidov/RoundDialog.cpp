/*
 * Gives frameless dialogs a place near the tray icon, clipped corners, dragging and a fade after
 * the pointer leaves. The fade runs through two timers: leaveEvent starts a single-shot wait,
 * onLeaveTimeout then starts a repeating timer, and onOpacityTimeout lowers the opacity until it
 * hides the dialog or emits closeDialog. An enter event stops both timers and restores full
 * opacity if fading is on. closeEvent sets iClosing, after which the mouse, enter, leave and timer
 * handlers return at once.
 */
#include "RoundDialog.h"

#include "Log.h"
#include "PlatformUtilities.h"
#include "ProgramNames.h"
#include "UIHelpers.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopWidget>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPolygon>
#include <QRegion>
#include <QScreen>
#include <QTimer>

namespace {
// Left and top, then width and height: a rectangle at 10,20 of 300 by 40 reads "10,20-300,40".
QString RectText(const QRect& aRect)
{
    return QStringLiteral("%1,%2-%3,%4").arg(aRect.left()).arg(aRect.top()).arg(aRect.width()).arg(aRect.height());
}

// A point between or outside the screens falls back to the primary one; with no screen at all the
// result is an empty rectangle.
QRect ScreenGeometryAt(const QPoint& aPoint)
{
    QScreen* screen = QGuiApplication::screenAt(aPoint);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}
} // namespace

RoundDialog::RoundDialog(bool aFadeOnLeave, bool aCloseWhenFaded, bool aMovable, QWidget* aParent)
    : QDialog(aParent)
    , iFadeOnLeave(aFadeOnLeave)
    , iCloseWhenFaded(aCloseWhenFaded)
    , iMovable(aMovable)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
}

RoundDialog::~RoundDialog() = default;

void RoundDialog::ShowDialogAndFixGeometry(const QRect& aTrayIconRect)
{
    const QByteArray name = Log::ClassFunction(this, "ShowDialogAndFixGeometry");
    const char* function = name.constData();
    iTrayIconRect = aTrayIconRect;
    setWindowTitle(ApplicationDisplayName());
    QRect d = geometry();
    RD_TRACE_AS(function, QStringLiteral("Initial frame rect:     %1").arg(RectText(d)));
    const QRect& r = aTrayIconRect;
    // A default QRect has its right edge at -1, left of 0, and lands here: the dialog is centred
    // instead. A width of 500 on a 1920 screen gives 960 - 250 = 710.
    if (r.left() > r.right() || r.top() > r.bottom()) {
        RD_TRACE_AS(function, QStringLiteral("Tray icon geometry is not valid"));
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect s = screen ? screen->geometry() : QRect();
        d.moveLeft(s.width() / 2 - d.width() / 2);
        d.moveTop(s.height() / 2 - d.height() / 2);
    } else {
        RD_TRACE_AS(function, QStringLiteral("Tray icon rect:     %1").arg(RectText(r)));
        const QRect s = ScreenGeometryAt(QPoint(r.right(), r.top()));
        const int h = r.bottom() - r.top() + 1;
        if (!isVisible())
            d.moveTopLeft(QPoint(r.left(), r.bottom()));
        // The order decides when not all limits can be met: the right limit is applied after the
        // left one, and the top limit, one icon height below the screen's edge, after the bottom
        // one.
        if (d.left() < s.left() + 20)
            d.moveLeft(s.left() + 20);
        if (d.right() > s.right() - 20)
            d.moveRight(s.right() - 20);
        if (d.bottom() > s.bottom() - h)
            d.moveTop(r.bottom());
        if (d.top() < s.top() + h)
            d.moveTop(s.top() + h);
        RD_TRACE_AS(function, QStringLiteral("Inside screen rect:     %1").arg(RectText(d)));
        const int m = (r.left() + r.right()) / 2;
        const int v = d.width() / 2;
        // Centred under the icon unless the right half would pass the 20 pixel margin. With a
        // screen right of 1919 and a width of 400, an icon middle of 1000 puts the left edge at
        // 800; at 1800 only 99 pixels remain, so the right edge goes to 1899.
        if ((s.right() - 20) - m < v)
            d.moveRight(s.right() - 20);
        else
            d.moveLeft(m - v);
        if (d.top() > s.top() + h)
            d.moveTop(r.bottom());
    }
    RD_TRACE_AS(function, QStringLiteral("New rect    :       %1").arg(RectText(d)));
    setGeometry(d);
    // The hook comes before the mask, so a size changed by an override is already in the shape,
    // and the mask is set before the dialog shows.
    AdjustFixedGeometry(d);
    UpdateMask();
    show();
    activateWindow();
}

// Names match in any case and unknown ones are ignored. A value that is not a number counts as 0:
// a duration of 0 ends the fade at its first step, and a rate of 0 becomes 1.
void RoundDialog::SetFadeProperties(const QList<QPair<QString, QString>>& aProperties)
{
    for (const QPair<QString, QString>& property : aProperties) {
        const int value = property.second.toInt(); // not a number: 0
        if (property.first.compare(QLatin1String("FadeDuration"), Qt::CaseInsensitive) == 0)
            iFadeDuration = value < 0 ? 0 : value;
        else if (property.first.compare(QLatin1String("FadeUpdateRate"), Qt::CaseInsensitive) == 0)
            iFadeUpdateRate = value <= 0 ? 1 : value;
    }
}

// An override that fills aRegion and returns true replaces the clipped corners of UpdateMask.
bool RoundDialog::CustomMask(QRegion& aRegion)
{
    Q_UNUSED(aRegion)
    return false;
}

void RoundDialog::AdjustFixedGeometry(const QRect& aGeometry)
{
    Q_UNUSED(aGeometry)
}

void RoundDialog::UpdateMask()
{
    if (!iShape)
        return;
    QRegion region;
    if (CustomMask(region)) {
        setMask(region);
        return;
    }
    const int w = width();
    const int h = height();
    // Cuts a small triangle off each corner: at 100 by 50 the top edge runs from 3 to 96 and the
    // right edge from 3 to 46. The points depend on the size, so resizeEvent builds the mask
    // again.
    const QPolygon corners({QPoint(0, 3), QPoint(3, 0), QPoint(w - 4, 0), QPoint(w, 3), QPoint(w, h - 4),
                            QPoint(w - 4, h), QPoint(3, h), QPoint(0, h - 4), QPoint(0, 3)});
    setMask(QRegion(corners, Qt::OddEvenFill));
}

// Plays an enter and a leave without real events; the null tells both handlers to skip the base
// class. The 10 seconds are set in between because enterEvent resets the wait to 2. Without
// iFadeOnLeave no timer starts.
void RoundDialog::startAutoFade()
{
    enterEvent(nullptr);
    iLeaveTimeout = 10000;
    leaveEvent(nullptr);
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "startAutoFade"), QStringLiteral("timeout fade: %1").arg(iLeaveTimeout));
}

void RoundDialog::SetTopMost(bool aTopMost)
{
    if (aTopMost && !iTopMost) {
        iTopMost = true;
        SetWindowLevelTopMost(this);
    } else if (!aTopMost && iTopMost) {
        iTopMost = false;
        SetWindowLevelNormal(this);
    }
}

void RoundDialog::Resize(const QSize& aNewSize, const QSize& aOldSize, bool aAdjustWidth, int aForce)
{
    const QByteArray name = Log::ClassFunction(this, "Resize");
    const char* function = name.constData();
    const int dh = aNewSize.height() - aOldSize.height();
    const int dw = aAdjustWidth ? aNewSize.width() - aOldSize.width() : 0;
    const bool forced = aNewSize == aOldSize && aForce > 10;
    RD_TRACE_AS(function, QStringLiteral("Dialog rect: %1").arg(RectText(geometry())));
    RD_TRACE_AS(function, QStringLiteral("w: %1, h: %2; a: %3; force: %4").arg(dw).arg(dh).arg(aAdjustWidth ? 1 : 0).arg(aForce));
    // The height grows by dh - margin: 40 more with an unchanged width adds 30, while 10 more adds
    // 10. Equal sizes with aForce above 10 add 10. The shrinking branch below applies the
    // differences as they are.
    if (forced || dh > 0 || dw > 0) {
        int margin;
        if (dh < -13 || forced)
            margin = -10;
        else if (dh < 15)
            margin = 0;
        else
            margin = dw > 0 ? 0 : 10;
        resize(width() + dw, height() + dh - margin);
    } else if (dh < 0 || dw < 0) {
        RD_TRACE_AS(function, QStringLiteral("Negative, w: %1, h: %2").arg(dw).arg(dh));
        resize(width() + dw, height() + dh);
    }
    RD_TRACE_AS(function, QStringLiteral("New dialog rect: %1").arg(RectText(geometry())));
}

void RoundDialog::setVisible(bool aVisible)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "setVisible"), QStringLiteral("visible value is %1").arg(aVisible ? 1 : 0));
    // Showing undoes an earlier fade; hiding stops both timers, so no fade goes on behind a hidden
    // dialog.
    if (aVisible) {
        setWindowOpacity(1.0);
    } else {
        iHovered = false;
        if (iOpacityTimer)
            iOpacityTimer->stop();
        if (iLeaveTimer)
            iLeaveTimer->stop();
    }
    QDialog::setVisible(aVisible);
}

void RoundDialog::onLeaveTimeout()
{
    if (iClosing)
        return;
    if (!iOpacityTimer) {
        iOpacityTimer = new QTimer(this);
        connect(iOpacityTimer, SIGNAL(timeout()), this, SLOT(onOpacityTimeout()));
    } else {
        iOpacityTimer->stop();
    }
    iOpacityTimer->setSingleShot(false);
    iOpacityTimer->start(iFadeUpdateRate > 0 ? 1000 / iFadeUpdateRate : 1000);
}

void RoundDialog::onOpacityTimeout()
{
    if (iClosing)
        return;
    auto* timer = qobject_cast<QTimer*>(sender());
    const int interval = timer ? timer->interval() : (iOpacityTimer ? iOpacityTimer->interval() : 0);
    // The share of the duration that one tick covers: 50 ms of 1000 ms is 0.05, about 20 ticks
    // from full opacity.
    const double step = iFadeDuration > 0 ? double(interval) / double(iFadeDuration) : 1.0;
    const double opacity = windowOpacity() - step;
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onOpacityTimeout"), QStringLiteral("opacity: %1").arg(opacity, 4, 'g', 2));
    if (opacity < 0.01) {
        if (iOpacityTimer)
            iOpacityTimer->stop();
        if (iCloseWhenFaded) {
            RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onOpacityTimeout"), QStringLiteral("emiting closeDialog, %1").arg(opacity, 4, 'g', 2));
            emit closeDialog();
        } else {
            hide();
        }
    } else {
        setWindowOpacity(opacity);
    }
}

void RoundDialog::mousePressEvent(QMouseEvent* aEvent)
{
    if (iClosing)
        return;
    if (aEvent->button() == Qt::RightButton) {
        // leaveEvent starts the wait only while iHovered is set, so a right click keeps the dialog
        // from fading at the next leave.
        iHovered = false;
        aEvent->accept();
    } else if (aEvent->button() == Qt::LeftButton) {
        activateWindow();
        if (iMovable) {
            iDragOffset = aEvent->globalPos() - frameGeometry().topLeft();
            // Only a press in the top 30 pixels, 0 to 29, starts a drag.
            iDragging = iDragOffset.y() < 30;
        }
    }
}

void RoundDialog::mouseMoveEvent(QMouseEvent* aEvent)
{
    if (iClosing)
        return;
    if (aEvent->buttons() == Qt::LeftButton && iDragging) {
        // Once dragged, the dialog is no longer pulled back to the tray icon by resizeEvent.
        iFollowTrayIcon = false;
        move(aEvent->globalPos() - iDragOffset);
        aEvent->accept();
    } else if (aEvent->buttons() != Qt::LeftButton) {
        iHovered = true;
        iDragging = false;
    }
}

void RoundDialog::focusInEvent(QFocusEvent* aEvent)
{
    QDialog::focusInEvent(aEvent);
}

void RoundDialog::focusOutEvent(QFocusEvent* aEvent)
{
    // Focus that moves to a child of the dialog keeps it topmost; only focus leaving it altogether
    // ends that.
    if (aEvent && aEvent->type() == QEvent::FocusOut && !UIHelpers::HasChildWithFocus(this) && iTopMost)
        SetTopMost(false);
    QDialog::focusOutEvent(aEvent);
}

void RoundDialog::enterEvent(QEvent* aEvent)
{
    if (iClosing)
        return;
    SetTopMost(true);
    if (iFadeOnLeave) {
        iHovered = true;
        if (iLeaveTimer)
            iLeaveTimer->stop();
        if (iOpacityTimer)
            iOpacityTimer->stop();
        setWindowOpacity(1.0);
        iLeaveTimeout = 2000;
        RD_TRACE_AS(RD_CLASS_FUNCTION(this, "enterEvent"), QStringLiteral("timeout fade: %1").arg(iLeaveTimeout));
    }
    if (aEvent)
        QDialog::enterEvent(aEvent);
}

void RoundDialog::leaveEvent(QEvent* aEvent)
{
    if (iClosing)
        return;
    if (iTopMost)
        SetTopMost(false);
    if (iFadeOnLeave && !iAutoFadeSuspended && iHovered) {
        iHovered = false;
        if (!iLeaveTimer) {
            iLeaveTimer = new QTimer(this);
            connect(iLeaveTimer, SIGNAL(timeout()), this, SLOT(onLeaveTimeout()));
        }
        iLeaveTimer->stop();
        iLeaveTimer->setSingleShot(true);
        iLeaveTimer->start(iLeaveTimeout);
    }
    if (aEvent)
        QDialog::leaveEvent(aEvent);
}

void RoundDialog::resizeEvent(QResizeEvent* aEvent)
{
    QDialog::resizeEvent(aEvent);
    if (iClosing)
        return;
    UpdateMask();
    // isVisible() matters because the call ends in show(): without the test, resizing a hidden
    // dialog would make it appear.
    if (iFollowTrayIcon && iFixGeometryOnResize && isVisible())
        ShowDialogAndFixGeometry(iTrayIconRect);
}

void RoundDialog::closeEvent(QCloseEvent* aEvent)
{
    if (iOpacityTimer)
        iOpacityTimer->stop();
    if (iLeaveTimer)
        iLeaveTimer->stop();
    // Set before the base class handles the close, so an enter or leave event during it starts no
    // new fade.
    iFadeOnLeave = false;
    iClosing = true;
    QDialog::closeEvent(aEvent);
}
