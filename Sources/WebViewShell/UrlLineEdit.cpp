/*
 * Puts two tool buttons inside a line edit. The constructor measures them and reserves that width
 * as left padding, so the text starts to their right; resizeEvent then keeps them in the reserved
 * strip, one beside the other. Both steps rely on the buttons' size hints.
 */
#include "UrlLineEdit.h"

#include <QIcon>
#include <QResizeEvent>
#include <QToolButton>
#include <QUrl>

UrlLineEdit::UrlLineEdit(QWidget* aParent)
    : QLineEdit(aParent)
    , iLockButton(new QToolButton(this))
    , iFavIconButton(new QToolButton(this))
    , iLockSecure(false)
{
    iFavIconButton->setIcon(QIcon(QStringLiteral(":images/defaulticon.png")));
    iLockButton->setIcon(QIcon(QStringLiteral(":images/lockicon.png")));
    iLockButton->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 1px; }"));
    // Measured after the lock's style sheet is set, since border and padding change its size hint.
    // Hints of 22 and 20 pixels give a left padding of 42.
    const int buttonsWidth = iFavIconButton->sizeHint().width() + iLockButton->sizeHint().width();
    setStyleSheet(QStringLiteral("QLineEdit { padding-left: %1px; padding-right: 16px;  } ").arg(buttonsWidth));
    connect(iLockButton, &QToolButton::clicked, this, &UrlLineEdit::onSecurity);

    const QSize hint = minimumSizeHint();
    setMinimumSize(hint.width() + buttonsWidth,
                   qMax(hint.height(), qMax(iFavIconButton->sizeHint().height(), iLockButton->sizeHint().height())));
}

UrlLineEdit::~UrlLineEdit() = default;

void UrlLineEdit::SetUrl(const QUrl& aUrl)
{
    if (aUrl.scheme() == QLatin1String("https")) {
        iLockButton->setIcon(QIcon(QStringLiteral(":images/lockiconsecure.png")));
        iLockSecure = true;
    }
    setText(aUrl.toString());
    // With the cursor at the start, a URL too long for the field shows its scheme and host, not
    // its tail.
    setCursorPosition(0);
}

void UrlLineEdit::SetFavIcon(const QIcon& aIcon)
{
    // A 16 by 16 pixmap is taken, so a large page icon is scaled down to the button.
    iFavIconButton->setIcon(QIcon(aIcon.pixmap(16, 16, QIcon::Normal, QIcon::Off)));
}

void UrlLineEdit::SetLockIcon(const QIcon& aIcon)
{
    iLockButton->setIcon(QIcon(aIcon.pixmap(16, 16, QIcon::Normal, QIcon::Off)));
}

void UrlLineEdit::onSecurity()
{
    emit checkSSLCertificate();
}

void UrlLineEdit::resizeEvent(QResizeEvent* aEvent)
{
    QLineEdit::resizeEvent(aEvent);
    const QSize favIcon = iFavIconButton->sizeHint();
    const QSize lock = iLockButton->sizeHint();
    // Centres the button vertically: a field 25 high and a hint 20 high give (25 - 1 - 20) / 2 = 2
    // pixels from the top.
    iFavIconButton->move(0, (height() - 1 - favIcon.height()) / 2);
    iLockButton->move(favIcon.width(), (height() - 1 - lock.height()) / 2);
}
