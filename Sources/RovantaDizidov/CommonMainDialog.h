#pragma once

#include "RoundDialog.h"

// A dialog class that nothing constructs; the main window only tests its
// current dialog against it.
class CommonMainDialog : public RoundDialog
{
    Q_OBJECT

public:
    explicit CommonMainDialog(QWidget* aParent = nullptr)
        : RoundDialog(false, false, false, aParent)
    {
    }
};
