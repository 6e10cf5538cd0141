#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QString>

// Diagnostics of the device relay: the upstream proxies the platform would
// use for a destination, and numbered dump files of raw request and response
// bytes beside the log file ("proxy.request<N>", "proxy.response<N>"). Dump
// files are private to the user (mode 0600): they may hold credentials.
// Static functions only; none reports a failure.
class VORLIXCARETAKERPROXY_EXPORT ProxyDebugUtils
{
public:
    enum DumpKind
    {
        kRequest = 0,
        kResponse = 1
    };

    // One Debug line per proxy of the platform's answer for host:port.
    static void ListAvailableProxies(const QString& aHost, unsigned short aPort);
    // Creates (or empties) the dump file of the kind and number and returns
    // its path; an empty text for an unknown kind.
    static QString PrepareFile(int aKind, int aNumber);
    // Appends the bytes to the file.
    static void WriteToFile(const QString& aPath, char* aData, int aLength);
};
