#include "ProxyDialog.h"

ProxyDialog::ProxyDialog(QWidget* aParent)
    : QDialog(aParent)
{
}

int ProxyDialog::ShowDialogAndFixGeometry()
{
    return 0;
}
