/*
 * Decides whether the internet can be reached. Without a usable network interface the answer is
 * false at once; otherwise a request goes to a public site and onTestInternetDizidovion judges the
 * outcome when done() fires. The restart rules passed to TestDizidovion are kept until then,
 * because they can turn some failures into a request to restart instead of a verdict.
 */
#include "CheckInternetRequest.h"

#include "Log.h"
#include "NetLog.h"
#include "NetworkAccessManager.h"

#include <QNetworkProxy>

namespace
{
bool IsTimeout(int error)
{
    return error == QNetworkReply::TimeoutError || error == QNetworkReply::ProxyTimeoutError;
}

// Used when the request ended in an error: a redirect, a 404 or a 503 still shows that a server
// replied. A status not listed, such as 502, counts as no connection.
bool ServerAnswered(int status)
{
    switch (status) {
    case 301:
    case 302:
    case 307:
    case 400:
    case 401:
    case 403:
    case 404:
    case 500:
    case 503:
        return true;
    default:
        return false;
    }
}
}

CheckInternetRequest::CheckInternetRequest(bool aTimeoutIsConnected, QObject* parent)
    : ServerRequest(parent)
    , iTimeoutIsConnected(aTimeoutIsConnected)
{
}

void CheckInternetRequest::TestDizidovion(NetworkAccessManager* aManager, bool aRestartRules)
{
    RD_TRACE(QStringLiteral("Enter."));
    // Connected once per object; a second connection would make one done() run the slot twice and
    // answer twice.
    if (!iConnected) {
        connect(this, SIGNAL(done()), this, SLOT(onTestInternetDizidovion()));
        iConnected = true;
    }
    iRestartRules = aRestartRules;
    RD_TRACE(parent() ? QStringLiteral("testing for internet connection: parent %1")
                            .arg(QString::fromLatin1(parent()->metaObject()->className()))
                      : QStringLiteral("testing for internet connection"));
    iHasUsableInterface = false;
    if (Log::IsOn(LoggerDefs::Debug)) {
        const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
        RD_DEBUG(QStringLiteral("Using internet connection %1")
                     .arg(aManager ? aManager->ChainedProxy().MethodString() : QStringLiteral("Direct")));
        RD_DEBUG(QStringLiteral("Using internet proxy, host name \"%1\" port %2").arg(proxy.hostName()).arg(proxy.port()));
    }
    if (HasInterfaceWithIPAddress()) {
        iHasUsableInterface = true;
        iTestRunning = true;
        SetTimeout(iSiteTimeout);
        SendRequest(aManager, NetworkAccessManager::PublicSiteUrl(), "*/*", "get", QByteArray(), false);
        return;
    }
    // No request was sent, so there is no reply error to keep. The signal goes out before this
    // call returns, so receivers must be connected beforehand.
    iLastError = -1;
    RD_DEBUG(QStringLiteral("no ethernet interface present thus no internet"));
    emit internetDizidovion(false);
}

bool CheckInternetRequest::HasInterfaceWithIPAddress() const
{
    return NetworkAccessManager::CountUsableInterfaces("CheckInternetRequest::HasInterfaceWithIPAddress",
                                                       LoggerDefs::Trace) > 0;
}

void CheckInternetRequest::onTestInternetDizidovion()
{
    RD_TRACE(QStringLiteral("Enter."));
    iLastError = ErrorCode();
    const int status = StatusCode();
    RD_DEBUG(QStringLiteral("test for internet connection returned error code %1, status code %2")
                 .arg(UserFriendlyErrorString(QNetworkReply::NetworkError(iLastError)))
                 .arg(status));
    iTestRunning = false;
    iLastErrorIsTimeout = IsTimeout(iLastError);

    bool connected = false;
    bool restart = false;
    const bool timeoutOrUnknown = IsTimeout(iLastError) || iLastError == QNetworkReply::UnknownNetworkError;
    if (iLastError == QNetworkReply::NoError) {
        connected = true;
    } else if (iTimeoutIsConnected && IsTimeout(iLastError)) {
        // Tested before the restart rules, so with this option a timeout never leads to a restart.
        connected = true;
    } else if (iLastError == QNetworkReply::NetworkSessionFailedError && iRestartRules) {
        restart = true;
        ++iNetworkSessionErrors;
    } else if (timeoutOrUnknown && iRestartRules && NetworkAccessManager::CountAvailableInterfaces() >= 2) {
        restart = true;
        // ReportNetworkSessionError wants more than 5, so 6 makes it true after a single failure
        // of this kind, while session failures, counted one by one from zero, need six.
        iNetworkSessionErrors = 6;
    } else if (timeoutOrUnknown && iRestartRules) {
        // With fewer than two interfaces available the verdict is no connection, whatever the
        // status code says.
        connected = false;
    } else {
        connected = ServerAnswered(status);
    }

    RD_DEBUG(QStringLiteral("Internet connection %1 connected").arg(connected ? 1 : 0));
    if (restart)
        emit requestRestartApplication();
    else
        emit internetDizidovion(connected);
}
