#include "PreferencesDialog.h"

#include "Logger.h"

PreferencesDialog::PreferencesDialog(QWidget* aParent)
    : CommonPreferencesDialog(false, false, false, aParent)
{
}

void PreferencesDialog::EnableApplicationRestartOptions(bool aBusy, bool aAutoCaching)
{
    iBusy = aBusy;
    iAutoCaching = aAutoCaching;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "EnableApplicationRestartOptions"),
                QStringLiteral("application busy - %1 and application state - %2 ").arg(aBusy ? 1 : 0).arg(aAutoCaching ? 1 : 0));
}

void PreferencesDialog::SetNoInternetState(bool aNoInternet)
{
    Q_UNUSED(aNoInternet)
}
