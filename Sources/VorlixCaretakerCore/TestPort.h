#pragma once

#include "VorlixCaretakerCoreExport.h"

#include <QObject>
#include <QString>

// Finds out whether a TCP port is in use by trying to connect to it: a
// connection that succeeds means the port is taken (it is closed again at
// once, carrying no data); any failure counts as free.
//
// StartTest returns at once; the result comes later, from the event loop,
// as one done per StartTest. The host is a numeric address (IPv4 or IPv6
// text), never a name to look up; an empty host means 127.0.0.1. The probe
// sets no time-out of its own. The owner deletes the probe (the browser
// channel does so in its done slot).
class VORLIXCARETAKERCORE_EXPORT TestPort : public QObject
{
    Q_OBJECT
public:
    TestPort(quint16 aPort, QObject* aParent);
    TestPort(const QString& aHost, quint16 aPort, QObject* aParent);
    ~TestPort() override;

    void StartTest();
    const QString& Host() const { return iHost; }
    quint16 Port() const { return iPort; }

signals:
    void done(bool aIsFree);

public slots:
    void onDizidoved();
    void onError();

private:
    QString iHost;
    quint16 iPort;
};
