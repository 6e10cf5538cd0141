#pragma once

#include "RoundDialog.h"

#include <QString>

class QLabel;
class QLineEdit;

// The credentials prompt: a user name and a password (echoed as dots), OK
// and Cancel. When someone other than the configured proxy asks, the prompt
// names the asker so that the user knows where the typed password goes.
class ProxyDialog : public RoundDialog
{
    Q_OBJECT

public:
    explicit ProxyDialog(QWidget* aParent = nullptr);

    using RoundDialog::ShowDialogAndFixGeometry;
    // Places the prompt inside the available desktop area and runs it
    // modally; 1 when accepted.
    int ShowDialogAndFixGeometry();
    QString Username() const;
    QString Password() const;

    // Names the asker (a server or proxy host) in the prompt, as plain text.
    void SetAsker(const QString& aHost);

private:
    QLabel* iMessage = nullptr;
    QLineEdit* iUsername = nullptr;
    QLineEdit* iPassword = nullptr;
};
