#pragma once
// DeviceWebPeer: the scripted device web server of
// tests/peers/device_web_peer.py, started at a free port on 127.0.0.1 (or on
// every address at port 80 inside the device-link namespace) and stopped by
// its process id. Every device path answers as a healthy device would until
// an answer is scripted for it (see the script's header for the fields).
//
//     DeviceWebPeer peer;
//     QVERIFY2(peer.Start(), qPrintable(peer.ErrorText()));
//     peer.Script("/ck/hello", {{"fault", "hang"}});          // once
//     peer.Script("/mpnd/trigger", {{"body", "Request throttled!"}}, -1);
//     ... peer.Requests("/ck/hello") lists what arrived there ...
//
// Control calls use a blocking socket of their own and never run the event
// loop, so that a test's objects do not move while it scripts the peer.
#include "TestProcess.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

struct PeerRequest
{
    QString method;
    QString path;
    QString query;
    QList<QPair<QString, QString>> headers;
    QByteArray body;
    qint64 sent = 0; // bytes of the answer's body the peer handed to the connection

    // The first header of that name (ignoring case); empty when absent.
    QString Header(const QString& aName) const;
    bool HasHeader(const QString& aName) const;
};

class DeviceWebPeer : public QObject
{
    Q_OBJECT
public:
    explicit DeviceWebPeer(QObject* aParent = nullptr);
    ~DeviceWebPeer() override;

    // On 127.0.0.1 at a free port.
    bool Start(const QStringList& aArguments = {});
    // On every address at the port (the device's port 80 in the namespace).
    bool StartOnAllAddresses(quint16 aPort, const QStringList& aArguments = {});
    void Stop();
    QString ErrorText() const { return iError; }
    quint16 Port() const { return iPort; }

    // Queues an answer for the path, used aTimes times (-1: for ever).
    bool Script(const QString& aPath, const QVariantMap& aAnswer, int aTimes = 1);
    bool SetDefault(const QString& aPath, const QVariantMap& aAnswer);
    bool Release();
    bool Reset();

    // Every device request so far, in the order they arrived.
    QList<PeerRequest> Log();
    QList<PeerRequest> Requests(const QString& aPath);
    // Runs the event loop until the path has had at least aCount requests.
    bool WaitForRequests(const QString& aPath, int aCount, int aTimeoutMs = 5000);

private:
    bool Launch(const QString& aHost, quint16 aPort, const QStringList& aArguments);
    QByteArray Call(const QByteArray& aMethod, const QByteArray& aWhat, const QVariantMap& aBody);

    TestProcess iProcess;
    quint16 iPort = 0;
    QString iError;
};
