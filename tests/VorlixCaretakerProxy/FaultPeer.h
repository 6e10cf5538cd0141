#pragma once
// FaultPeer: the scripted package server of tests/peers/cache_fault_peer.py,
// started on 127.0.0.1 at a free port and stopped by its process id. Serves
// the files of root() with real byte ranges, ETags and dates until a fault
// is set for a path (see the script's header for the kinds).
//
//     FaultPeer peer;
//     QVERIFY2(peer.Start(), qPrintable(peer.ErrorText()));
//     peer.AddFile("p.bin", data);
//     peer.SetFault("/p.bin", "drop", {{"at", 150000}});
//     ... peer.Log() lists the requests served so far ...
#include "TestProcess.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantMap>

class FaultPeer : public QObject
{
    Q_OBJECT
public:
    explicit FaultPeer(QObject* aParent = nullptr);
    ~FaultPeer() override;

    bool Start();
    void Stop();
    QString ErrorText() const { return iError; }

    QString Root() const { return iRoot.path(); }
    QString FilePath(const QString& aName) const;
    bool AddFile(const QString& aName, const QByteArray& aContent);
    QUrl Url(const QString& aPath) const;

    bool SetFault(const QString& aPath, const QString& aKind, const QVariantMap& aParameters = {}, int aTimes = 1);
    bool SetEtag(const QString& aPath, const QString& aEtag, qint64 aMtime = 0);
    bool Release();
    bool Reset();
    QJsonArray Log();
    // The logged requests for one path, in order; without the requests the
    // client's network layer repeated on its own after a cut answer.
    QJsonArray Requests(const QString& aPath, const QString& aMethod = QStringLiteral("GET"));

private:
    QByteArray Call(const QString& aVerb, const QString& aWhat, const QVariantMap& aBody);

    QTemporaryDir iRoot;
    TestProcess iProcess;
    quint16 iPort = 0;
    QString iError;
};
