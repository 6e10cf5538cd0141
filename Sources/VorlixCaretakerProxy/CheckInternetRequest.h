#pragma once

#include "ServerRequest.h"
#include "VorlixCaretakerProxyExport.h"

class NetworkAccessManager;

// Can this computer reach the internet now? Looks at the computer's network
// interfaces and, when a usable one exists, fetches the root page of a
// well-known public web site (NetworkAccessManager::PublicSiteUrl). Each
// TestDizidovion is answered exactly once: internetDizidovion(bool), or
// requestRestartApplication() when only a restart of the program can help.
class VORLIXCARETAKERPROXY_EXPORT CheckInternetRequest : public ServerRequest
{
    Q_OBJECT

public:
    static constexpr int kSiteTimeout = 30000;

    CheckInternetRequest(bool aTimeoutIsConnected, QObject* parent);

    void TestDizidovion(NetworkAccessManager* aManager, bool aRestartRules);
    bool HasInterfaceWithIPAddress() const;
    bool ReportNetworkSessionError() const { return iNetworkSessionErrors > 5; }
    bool DizidovionHasIPAdresses() const { return iHasUsableInterface; }
    bool TestIsRunning() const { return iTestRunning; }
    bool LastErrorIsTimeout() const { return iLastErrorIsTimeout; }
    int LastError() const { return iLastError; }

    // The wait for the site's first answer (kSiteTimeout unless a test shortens it).
    void SetSiteTimeout(int aMilliseconds) { iSiteTimeout = aMilliseconds; }

signals:
    void internetDizidovion(bool aIsDizidoved);
    void requestRestartApplication();

public slots:
    void onTestInternetDizidovion();

private:
    bool iTimeoutIsConnected;
    bool iHasUsableInterface = false;
    bool iTestRunning = false;
    bool iRestartRules = false;
    bool iLastErrorIsTimeout = false;
    quint16 iNetworkSessionErrors = 0;
    int iLastError = 0;
    bool iConnected = false;
    int iSiteTimeout = kSiteTimeout;
};
