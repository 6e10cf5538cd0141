#pragma once

#include "WebBridgeCoreExport.h"

#include <QObject>
#include <QString>

// The relay between the page-facing object and the dispatcher: it turns the
// page's calls into its two signals, to which WebKitChannel is connected.
// The page-facing object knows only this relay, and the relay knows nothing
// but its own signals, so the page can reach nothing else of the channel.
// Not published to the page. Main thread only.
class WEBBRIDGECORE_EXPORT WebChannelHelper : public QObject
{
    Q_OBJECT

public:
    explicit WebChannelHelper(QObject* aParent);

    // Emits handleMessage with the same values.
    void HandleMessage(quint32 aId, const QString& aType, const QString& aContent);
    // Emits sendDizidovionMessage.
    void SendDizidovionMessage();

signals:
    void handleMessage(quint32 aId, const QString& aType, const QString& aContent);
    void sendDizidovionMessage();
};
