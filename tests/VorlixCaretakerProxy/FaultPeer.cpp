/*
 * Runs a Python package server as a child process and steers it over HTTP. Start() learns the port
 * from the child and Url() builds package and control addresses from it, so requests make sense
 * once Start() has returned true. SetFault(), SetEtag(), Release(), Reset() and Log() go through
 * Call(), which blocks in a local event loop. Packages reach the server through the temporary
 * folder given as its root, so AddFile() needs no running process.
 */
#include "FaultPeer.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

FaultPeer::FaultPeer(QObject* aParent)
    : QObject(aParent)
{
}

FaultPeer::~FaultPeer()
{
    Stop();
}

bool FaultPeer::Start()
{
    const QString script = QStringLiteral(RD_SOURCE_DIR "/tests/peers/cache_fault_peer.py");
    // The script takes a free port itself and names it: no other test can
    // take that port in between.
    if (!iProcess.startReportingPort(QStringLiteral("python3"),
                                     {script, QStringLiteral("--root"), iRoot.path(), QStringLiteral("--port"), QStringLiteral("0")},
                                     "PORT ")) {
        iError = iProcess.errorText();
        return false;
    }
    iPort = iProcess.port();
    return true;
}

void FaultPeer::Stop()
{
    if (iProcess.isRunning()) {
        // Release() is itself a request to the script, so it has to go out before the process is
        // stopped.
        Release();
        iProcess.stop();
    }
}

QString FaultPeer::FilePath(const QString& aName) const
{
    return QDir(iRoot.path()).filePath(aName);
}

bool FaultPeer::AddFile(const QString& aName, const QByteArray& aContent)
{
    QFile file(FilePath(aName));
    // A failed write returns -1 and a partial one a smaller count; comparing with the full length
    // catches both.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(aContent) == aContent.size();
}

QUrl FaultPeer::Url(const QString& aPath) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(iPort).arg(aPath));
}

// Any verb but GET is sent as a POST, and a GET leaves aBody unused. A network error gives an
// empty array, which the callers' comparison with "ok" turns into false.
QByteArray FaultPeer::Call(const QString& aVerb, const QString& aWhat, const QVariantMap& aBody)
{
    QNetworkAccessManager access;
    QNetworkRequest request(Url(QStringLiteral("/_control/") + aWhat));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = aVerb == QLatin1String("GET")
                               ? access.get(request)
                               : access.post(request, QJsonDocument(QJsonObject::fromVariantMap(aBody)).toJson());
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray data = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    delete reply;
    return data;
}

bool FaultPeer::SetFault(const QString& aPath, const QString& aKind, const QVariantMap& aParameters, int aTimes)
{
    QVariantMap body = aParameters;
    // Inserted after aParameters was copied, so path, kind and times win over parameters of the
    // same name.
    body.insert(QStringLiteral("path"), aPath);
    body.insert(QStringLiteral("kind"), aKind);
    body.insert(QStringLiteral("times"), aTimes);
    return Call(QStringLiteral("POST"), QStringLiteral("fault"), body) == "ok";
}

bool FaultPeer::SetEtag(const QString& aPath, const QString& aEtag, qint64 aMtime)
{
    QVariantMap body{{QStringLiteral("path"), aPath}, {QStringLiteral("etag"), aEtag}};
    if (aMtime > 0)
        body.insert(QStringLiteral("mtime"), aMtime);
    return Call(QStringLiteral("POST"), QStringLiteral("etag"), body) == "ok";
}

bool FaultPeer::Release()
{
    return Call(QStringLiteral("POST"), QStringLiteral("release"), {}) == "ok";
}

bool FaultPeer::Reset()
{
    return Call(QStringLiteral("POST"), QStringLiteral("reset"), {}) == "ok";
}

QJsonArray FaultPeer::Log()
{
    // A failed call yields no bytes and so an empty array, the same as a log without entries.
    return QJsonDocument::fromJson(Call(QStringLiteral("GET"), QStringLiteral("log"), {})).array();
}

QJsonArray FaultPeer::Requests(const QString& aPath, const QString& aMethod)
{
    QJsonArray result;
    for (const QJsonValue& value : Log()) {
        const QJsonObject entry = value.toObject();
        if (entry.value(QStringLiteral("path")).toString() == aPath
            && entry.value(QStringLiteral("method")).toString() == aMethod
            && !entry.value(QStringLiteral("repeat")).toBool())
            result.append(entry);
    }
    return result;
}
