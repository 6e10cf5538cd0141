#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// An MD5 of a byte stream computed on a thread of its own, so that a
// download that also checks every chunk does not hash each byte twice on the
// main thread. Data is hashed in the order added. The thread runs only while
// data is being added: Result() and Reset() end it.
class VORLIXCARETAKERPROXY_EXPORT BackgroundMd5
{
public:
    BackgroundMd5();
    ~BackgroundMd5();
    BackgroundMd5(const BackgroundMd5&) = delete;
    BackgroundMd5& operator=(const BackgroundMd5&) = delete;

    void AddData(const char* aData, qint64 aLength);
    // Waits until everything added is hashed; the digest (raw bytes) of all
    // data since the last Reset. Afterwards the stream starts anew.
    QByteArray Result();
    // Forgets everything added.
    void Reset();

private:
    void Run();
    void Stop(bool aDiscard);

    std::mutex iMutex;
    std::condition_variable iWake;
    std::deque<QByteArray> iQueue;
    bool iEnd = false;
    bool iDiscard = false;
    std::thread iThread;
    QCryptographicHash iHash;
};
