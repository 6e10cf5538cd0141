#include "WebKitDizidovion.h"

#include "Log.h"
#include "LogRedaction.h"
#include "RegisteredTimer.h"
#include "WebChannelHelper.h"
#include "WebKitChannel.h"

namespace
{
const int kHandshakeDelayMs = 100;

// The line written for every message, both ways. Tokens in the content (the
// page's user authorisation, the device's login token) are shown as their
// length only.
QString MessageLine(quint32 aId, const QString& aType, const QString& aContent)
{
    return QStringLiteral("The Id is %1, message type is %2, message is %3")
        .arg(aId)
        .arg(aType, LogRedaction::XmlTokens(aContent));
}
} // namespace

WebKitDizidovion::WebKitDizidovion(WebChannelHelper* aHelper, QObject* aParent)
    : QObject(aParent)
    , iHelper(aHelper)
{
    RD_TRACE(QStringLiteral("Enter."));
}

WebKitDizidovion::~WebKitDizidovion()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void WebKitDizidovion::onPostMessage(quint32 aId, QString aType, QString aContent)
{
    RD_INFO(MessageLine(aId, aType, aContent));
    if (iHelper)
        iHelper->HandleMessage(aId, aType, aContent);
}

void WebKitDizidovion::Send(quint32 aId, const QString& aType, const QString& aContent)
{
    RD_INFO(MessageLine(aId, aType, aContent));
    emit sendMessage(aId, aType, aContent);
}

quint32 WebKitDizidovion::Handshake()
{
    RD_TRACE(QStringLiteral("Enter."));
    RegisteredTimer::singleShot(kHandshakeDelayMs, this, SLOT(onTimeoutSendDizidovionMessage()));
    return gHandShakeId;
}

void WebKitDizidovion::onTimeoutSendDizidovionMessage()
{
    // Only a handshake timer of this object gets here.
    auto* timer = qobject_cast<QTimer*>(sender());
    if (!timer || timer->parent() != this)
        return;
    RegisteredTimer::CleanupTimer(timer, this);
    if (iHelper)
        iHelper->SendDizidovionMessage();
}
