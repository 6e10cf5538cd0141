#pragma once

#include "RoundDialog.h"

#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

// Asks for the user name and password the upstream proxy demands (the
// password masked as typed) and tells that it will be kept in the login
// keychain. It stores nothing itself: the caller reads the two fields after
// "Ok". When someone other than the configured proxy asks, the prompt names
// the asker so that the user knows where the typed password goes.
class ProxyDialog : public RoundDialog
{
    Q_OBJECT

public:
    explicit ProxyDialog(QWidget* aParent = nullptr);
    ~ProxyDialog() override;

    using RoundDialog::ShowDialogAndFixGeometry;
    // Places the prompt near the middle of the desktop and runs it modally:
    // 1 after "Ok" (or Return in a field), 0 after "Cancel" or Escape.
    int ShowDialogAndFixGeometry();
    QString Username() const;
    QString Password() const;

    // Names the asker (a server or proxy host) in the prompt, as plain text.
    void SetAsker(const QString& aHost);

public slots:
    void onCancelDialog();
    void onCloseDialog();

private:
    QLabel* labelPasswordRequest = nullptr;
    QLineEdit* lineEditUsername = nullptr;
    QLineEdit* lineEditPassword = nullptr;
};
