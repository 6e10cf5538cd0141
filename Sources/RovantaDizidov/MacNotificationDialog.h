#pragma once

#include "CaretakerManager.h"
#include "RoundDialog.h"

class QFrame;
class QLabel;
class QPushButton;

// A notice with a rich-text link label and a Close button, in a popup that
// fades out on its own unless the pointer rests on it. Activating the link
// hides the notice and passes the link on (linkClicked); Close and any
// change of the application state ask the owner to close it (closeDialog).
// Not modal. The main window closes a current one on every application-state
// change. Main thread.
class MacNotificationDialog : public RoundDialog
{
    Q_OBJECT

public:
    explicit MacNotificationDialog(QWidget* aParent = nullptr);
    ~MacNotificationDialog() override;

    // Sets the link label's text; a taller or wider text grows the dialog
    // (keeping its width) by the height the label gained.
    void SetNotificationText(const QString& aText);
    QLabel* LinkLabel() const;

signals:
    void linkClicked(const QString& aLink);

public slots:
    void onLinkActivated(const QString& aLink);
    void onApplicationStateChanged(ApplicationState aState);

private:
    struct Form;
    Form* ui;
};
