#include "RestoreDialog.h"

RestoreDialog::RestoreDialog(const QString& aDate, QWidget* aParent)
    : RoundDialog(false, false, false, aParent)
    , iDate(aDate)
{
}
