#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QString>

#include <mutex>

// Interim: the least form of the relay counters that the core manager needs
// (the connected device's MUID and IP address); the relay work completes it
// with its counters.
//
// The process-wide record of the connection to the current network-attached
// device, shown as the text "MUID:<muid>;IP:<ip>;". Written on the main
// thread, read from any thread; the texts are kept under a lock.
class VORLIXCARETAKERPROXY_EXPORT PerfInfo
{
public:
    virtual ~PerfInfo();

    // The one instance, created (zeroed) on first use.
    static PerfInfo* GetInstance();
    // Deletes the instance; the next GetInstance starts from zero.
    static void Cleanup();

    void SetMUID(const QString& aMuid);
    void SetIPAddress(const QString& aAddress);

    QString toString() const;

private:
    PerfInfo();

    mutable std::mutex iTextMutex;
    QString iMUID;
    QString iIPAddress;
};
