/*
 * Gives the device relay its debugging aids: it logs the proxies Qt would choose for a destination
 * and keeps dump files in the directory of the log file. PrepareFile empties a numbered dump and
 * returns its path, which WriteToFile then takes to append bytes, so preparing comes first when a
 * new dump must not continue an old one. No file stays open between calls, and failures pass
 * silently.
 */
#include "ProxyDebugUtils.h"

#include "Logger.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>

namespace
{
const char* const kListFunction = "ProxyDebugUtils::ListAvailableProxies";

// Opens the file with owner-only access; an existing file with wider access
// is narrowed before anything is written to it.
bool OpenPrivate(QFile& aFile, QIODevice::OpenMode aMode)
{
    if (!aFile.open(aMode))
        return false;
    aFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}
}

void ProxyDebugUtils::ListAvailableProxies(const QString& aHost, unsigned short aPort)
{
    RD_TRACE_AS(kListFunction, QStringLiteral("Enter."));
    // Checked before the query because a platform proxy look-up can take a while and its result is
    // only logged here.
    if (!Logger::IsOn(LoggerDefs::Debug))
        return;
    const QNetworkProxyQuery query(aHost, aPort, QString(), QNetworkProxyQuery::TcpSocket);
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(query);
    for (const QNetworkProxy& proxy : proxies) {
        RD_DEBUG_AS(kListFunction, QStringLiteral("proxy: host: %1, port: %2, u: %3, caps: %4, type: %5")
                                       .arg(proxy.hostName())
                                       .arg(proxy.port())
                                       .arg(proxy.user())
                                       .arg(int(proxy.capabilities()))
                                       .arg(int(proxy.type())));
    }
}

QString ProxyDebugUtils::PrepareFile(int aKind, int aNumber)
{
    QString name;
    if (aKind == kRequest)
        name = QStringLiteral("proxy.request%1").arg(aNumber);
    else if (aKind == kResponse)
        name = QStringLiteral("proxy.response%1").arg(aNumber);
    else
        return QString();
    // The path is returned whether or not the file could be opened; WriteToFile opens it anew and
    // gives up quietly on failure.
    const QString path = QFileInfo(Logger::GetLoggerFileName()).absolutePath() + QLatin1Char('/') + name;
    QFile file(path);
    OpenPrivate(file, QIODevice::WriteOnly | QIODevice::Truncate);
    return path;
}

void ProxyDebugUtils::WriteToFile(const QString& aPath, char* aData, int aLength)
{
    QFile file(aPath);
    if (!OpenPrivate(file, QIODevice::WriteOnly | QIODevice::Append))
        return;
    // A null pointer or a length of zero or less writes nothing, though the open above may still
    // have created the file.
    if (aData && aLength > 0)
        file.write(aData, aLength);
}
