#pragma once

#include <QLineEdit>

class QToolButton;

// The address field of the pop-up window: the page's icon and a lock button
// on its left, the URL as text. The lock shows the secure image once an
// https URL was shown; clicking it emits checkSSLCertificate().
class UrlLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit UrlLineEdit(QWidget* aParent);
    ~UrlLineEdit() override;

    void SetUrl(const QUrl& aUrl);
    void SetFavIcon(const QIcon& aIcon);
    void SetLockIcon(const QIcon& aIcon);

    QToolButton* LockButton() const { return iLockButton; }
    QToolButton* FavIconButton() const { return iFavIconButton; }
    // Whether the lock shows the secure image.
    bool LockIsSecure() const { return iLockSecure; }

signals:
    void checkSSLCertificate();

protected:
    void resizeEvent(QResizeEvent* aEvent) override;

private slots:
    void onSecurity();

private:
    QToolButton* iLockButton;
    QToolButton* iFavIconButton;
    bool iLockSecure;
};
