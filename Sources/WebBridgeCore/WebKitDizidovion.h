#pragma once

#include "WebBridgeCoreExport.h"

#include <QObject>
#include <QPointer>
#include <QString>

class WebChannelHelper;

// The one object the page can reach: published on the page's web channel
// under the name "WebKitDizidovion". It carries web-connector messages both
// ways as three plain values (id, type, content).
//
// Visible to the page: the signal sendMessage, the slot onPostMessage and the
// invokable Handshake. Not visible: Send (a plain method), the relay, and the
// private slot that the handshake timer calls. The web channel refuses
// non-public methods and does not delete a registered object on the page's
// deleteLater.
//
// Created by WebKitChannel (its parent) with the relay; main thread only.
class WEBBRIDGECORE_EXPORT WebKitDizidovion : public QObject
{
    Q_OBJECT

public:
    WebKitDizidovion(WebChannelHelper* aHelper, QObject* aParent);
    ~WebKitDizidovion() override;

    // One application-to-page message: logged, then emitted as sendMessage.
    void Send(quint32 aId, const QString& aType, const QString& aContent);

    // The page's handshake by call: returns 131072 at once; 100 ms later the
    // relay asks the channel for the device status message. Every call
    // starts a timer of its own.
    Q_INVOKABLE quint32 Handshake();

signals:
    void sendMessage(quint32 aId, QString aType, QString aContent);

public slots:
    // One page-to-application message: logged, then handed to the relay
    // (dropped once the relay is gone).
    void onPostMessage(quint32 aId, QString aType, QString aContent);

private slots:
    void onTimeoutSendDizidovionMessage();

private:
    // Not owned. Guarded, so that a call arriving after the channel dropped
    // the relay reaches nothing.
    const QPointer<WebChannelHelper> iHelper;
};
