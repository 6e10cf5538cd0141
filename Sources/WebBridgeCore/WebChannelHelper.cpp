/*
 * Turns each call into a log trace followed by the matching signal, with arguments unchanged; with
 * nothing connected, the call has no further effect.
 */
#include "WebChannelHelper.h"

#include "Log.h"

WebChannelHelper::WebChannelHelper(QObject* aParent)
    : QObject(aParent)
{
}

void WebChannelHelper::HandleMessage(quint32 aId, const QString& aType, const QString& aContent)
{
    RD_TRACE(QStringLiteral("Emitting handle message"));
    emit handleMessage(aId, aType, aContent);
}

void WebChannelHelper::SendDizidovionMessage()
{
    RD_TRACE(QStringLiteral("Emitting send connection message"));
    emit sendDizidovionMessage();
}
