#pragma once

#include "BaseSplashScreen.h"

class Ui_UpdateSplashScreen;

// The screen that offers a newer application version, in three variants by
// the update kind given at construction (it never changes):
//   1 critical: critical badge, "Required Update!", buttons "Close" (asks to
//     close the desktop application) and "Update Rovanta Dizidov";
//   3 beta: beta badge, "Beta update released!", "Ignore" (asks the owner to
//     close the screen);
//   0 normal and any other kind: no badge, "New update released!", "Ignore".
// The update button emits startInstallUpdate("http://installupdate/") in
// every variant. Created top-most. The critical variant is centred on the
// primary screen's available area, the others over the given rectangle.
class CKUpdateSplashScreen : public BaseSplashScreen
{
    Q_OBJECT

public:
    CKUpdateSplashScreen(UiFacadeDefs::ApplicationUpdate aKind, QWidget* aParent);
    ~CKUpdateSplashScreen() override;

    QRect GetCenteredGeometry(const QRect& aRect) const;
    int CalculateCriticalUpdateLabelHeight();

    // The link the update button hands on.
    static const char kInstallUpdateLink[];

public slots:
    void ShowAndFixGeometry(const QRect& aRect) override;
    UiFacadeDefs::ApplicationUpdate ApplicationUpdateType() const override;
    void RetranslateUi() override;
    void UpdateUI() override;
    void onInstallUpdate();

private:
    Ui_UpdateSplashScreen* iUi;
    const UiFacadeDefs::ApplicationUpdate iApplicationUpdate;
};
