#pragma once

#include "RoundDialog.h"

class CaretakerManager;
class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;

// The exit confirmation of the car edition's toolbox: "Exit" or "Cancel",
// and a check box that turns the message off for good. Whether it is to be
// shown at all comes from prefs.ini, group "Notifications": key
// "ExitMessageInstalling" while the application installs (page 0, the
// installing text), else "ExitMessageInformation" (page 1); only "true" (any
// case) shows it, and only then are the buttons connected. "Exit" hides the
// dialog, stores "false" under the page's key when the box is ticked
// (written to the file at once) and emits exitApp; "Cancel" emits
// closeDialog. The owner closes the dialog. Main thread.
class ExitMessageDialog : public RoundDialog
{
    Q_OBJECT

public:
    explicit ExitMessageDialog(CaretakerManager* aManager, QWidget* aParent = nullptr);
    ~ExitMessageDialog() override;

    bool ShowMessage() const { return iShowMessage; }

signals:
    void exitApp();

public slots:
    void onClose();

private:
    struct Form;
    void RetranslateUi();

    Form* ui;
    CaretakerManager* iManager;
    bool iShowMessage = false;
};
