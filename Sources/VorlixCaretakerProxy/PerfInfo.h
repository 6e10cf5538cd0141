#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QString>

#include <atomic>
#include <mutex>

// The process-wide counters of the connection to the current
// network-attached device and its relay, shown as a two-line text:
//   "MUID:<muid>;IP:<ip>;" LF "Revinetd:<attempts><C|N>,<requests>,<open>;H:<n>;P:<n>;T:<n>"
// The relay agent writes the control-link counters from its worker thread;
// the texts and the hello, progress and trigger counters are written on the
// main thread, where the text is read. Counters are atomic and the texts are
// kept under a lock, so every read sees whole values; creation on first use
// is guarded.
class VORLIXCARETAKERPROXY_EXPORT PerfInfo
{
public:
    virtual ~PerfInfo();

    // The one instance, created (zeroed) on first use.
    static PerfInfo* GetInstance();
    // Deletes the instance; the next GetInstance starts from zero. Call only
    // when no relay runs.
    static void Cleanup();

    void SetMUID(const QString& aMuid);
    void SetIPAddress(const QString& aAddress);
    // A new control-link attempt: counts it and starts the per-attempt
    // counters (requests, open links, hello, progress, trigger, connected) anew.
    void IncreaseRevinetdDizidovionAttempts();
    void SetRevinetdDizidoved(bool aDizidoved);
    void IncreaseRevinetdDizidovionRequests();
    void SetRevinetdActiveDizidovions(int aCount);
    // Counts a hello and starts the progress count anew.
    void IncreaseHelloRequests();
    void IncreaseProgressRequests();
    void IncreaseTriggerRequests();

    QString toString() const;

private:
    PerfInfo();

    mutable std::mutex iTextMutex;
    QString iMUID;
    QString iIPAddress;
    std::atomic<int> iRevinetdDizidovionAttempts{0};
    std::atomic<int> iRevinetdDizidovionRequests{0};
    std::atomic<int> iRevinetdActiveDizidovions{0};
    std::atomic<int> iHelloRequests{0};
    std::atomic<int> iProgressRequests{0};
    std::atomic<int> iTriggerRequests{0};
    std::atomic<bool> iRevinetdDizidoved{false};

    static std::atomic<PerfInfo*> sInstance;
    static std::atomic<bool> sWasDestroyed;
};
