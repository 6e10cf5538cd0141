#pragma once

#include <QDialog>

class Ui_AuthenticationDialog;

// The prompt for HTTP server credentials: a message naming the host, a user
// name, a password (hidden as typed), "remember my credentials", Cancel and
// Ok. Ok (or Return) ends it with 1, Cancel or Escape with 0.
class AuthenticationDialog : public QDialog
{
    Q_OBJECT

public:
    AuthenticationDialog(const QString& aHost, QWidget* aParent);
    ~AuthenticationDialog() override;

    bool ShouldSaveUsername() const;
    void SaveUsername();
    QString Username() const;
    QString Password() const;
    void SetUsername(const QString& aUsername);
    void SetPassword(const QString& aPassword);

signals:
    void closeDesktopApp();

public slots:
    void onCancelDialog();
    void onCloseDialog();

private:
    Ui_AuthenticationDialog* iUi;
};
