#pragma once

#include "UiFacadeDefs.h"

#include <QDialog>
#include <QString>

class QRect;

// Name of the dynamic property that the web-view window sets while it keeps a
// screen hidden on purpose ("LockVisibility").
extern const char gLockVisibility[];
// Group and key of the application version in the preferences ("App",
// "Version").
extern const char kApp[];
extern const char kVersion[];

// The base of every screen the web UI puts in front of, or in place of, the
// web-view window: the start-up screen, the application-update screen and the
// message screens. Holders use only the virtual operations and the signals.
//
// - A splash-type window (Qt::SplashScreen), created hidden.
// - Show(): emits opened() first (receivers run before the window appears),
//   then shows, focuses, activates and raises it.
// - Window level: SetTopLevelWindow moves it top-most or back to normal; the
//   pointer entering flips the level, leaving lowers it, and losing the focus
//   to something outside the screen lowers it. A level call is made only
//   when the level changes.
// - Escape emits closeDesktopApp() once and then rejects (hides) the screen;
//   the screen never closes or deletes itself otherwise.
// - A language change runs RetranslateUi() and then UpdateUI().
// GUI thread only.
class BaseSplashScreen : public QDialog
{
    Q_OBJECT

public:
    explicit BaseSplashScreen(QWidget* aParent);
    ~BaseSplashScreen() override;

    void Show();
    // Hides the screen, sets the modality and shows it again.
    void ChangeModality(Qt::WindowModality aModality);
    // An application-modal screen becomes non-modal; any other is left alone.
    void RemoveModalState();
    void SetTopLevelWindow(bool aTopMost);
    void UpdateTranslations();
    // [App] Version of the preferences; empty when missing.
    QString Version() const;

signals:
    void closeDesktopApp();
    void startInstallUpdate(const QString& aLink);
    void closeSplashScreen();
    void downloadAndInstall();
    void opened();

public slots:
    virtual void ShowAndFixGeometry(const QRect& aRect) = 0;
    virtual bool SplashScreenInRescueMode() const;
    virtual void SetRescueProgress(bool aShow, const QString& aMessage);
    virtual void ShowSplashScreen(const QRect& aRect);
    virtual UiFacadeDefs::ApplicationUpdate ApplicationUpdateType() const;
    virtual void RetranslateUi() = 0;
    virtual void UpdateUI() = 0;

protected:
    void keyPressEvent(QKeyEvent* aEvent) override;
    void focusInEvent(QFocusEvent* aEvent) override;
    void focusOutEvent(QFocusEvent* aEvent) override;
    void enterEvent(QEvent* aEvent) override;
    void leaveEvent(QEvent* aEvent) override;
    void changeEvent(QEvent* aEvent) override;

private:
    void RaiseLevel();
    void LowerLevel();

    // The screen was put top-most by this class and not lowered since.
    bool iTopMost;
};
