#include "CommonPreferencesDialog.h"

CommonPreferencesDialog::CommonPreferencesDialog(bool aFadeOnLeave, bool aCloseWhenFaded, bool aMovable,
                                                 QWidget* aParent)
    : RoundDialog(aFadeOnLeave, aCloseWhenFaded, aMovable, aParent)
{
}
