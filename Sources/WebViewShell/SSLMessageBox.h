#pragma once

#include <QMessageBox>

class QNetworkReply;
class QPushButton;

// The certificate question: a warning box titled with the application name,
// with "Yes" and "No" (the default) buttons (translation context
// "SSLMessageBox"). IsYesButton() tells whether Yes was clicked.
class SSLMessageBox : public QMessageBox
{
    Q_OBJECT

public:
    SSLMessageBox(const QString& aText, QWidget* aParent);
    SSLMessageBox(const QString& aText, QNetworkReply* aReply, QWidget* aParent);
    ~SSLMessageBox() override;

    bool IsYesButton() const;
    QNetworkReply* Reply() const { return iReply; }
    QPushButton* YesButton() const { return iYesButton; }

private:
    void Initialise(const QString& aText);

    QNetworkReply* iReply;
    QPushButton* iYesButton;
};
