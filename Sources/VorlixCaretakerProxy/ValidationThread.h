#pragma once

#include "RegisteredThread.h"
#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>
#include <QString>

#include <atomic>

// The thread that checks one downloaded file against its checksum file, in
// small steps with pauses of SleepInterval ms after each SleepInterval ms of
// work. Its outcome is read by the cache after finished().
class VORLIXCARETAKERPROXY_EXPORT ValidationThread : public RegisteredThread
{
    Q_OBJECT

public:
    ValidationThread(const QString& aFileName, const QString& aMd5FileName, unsigned int aSleepInterval,
                     QObject* aParent);
    ~ValidationThread() override;

    void Exec();
    void Abort();

    bool IsValid() const { return iValid; }
    int GetError() const { return iError; }
    const QString& ErrorString() const { return iErrorString; }
    const QByteArray& OriginalMd5Hex() const { return iOriginalMd5Hex; }
    const QByteArray& ComputedMd5Hex() const { return iComputedMd5Hex; }

protected:
    void run() override;

private:
    QString iFileName;
    QString iMd5FileName;
    unsigned int iSleepInterval;
    std::atomic<bool> iRunning{true};
    bool iValid = false;
    QByteArray iOriginalMd5Hex;
    QByteArray iComputedMd5Hex;
    QString iErrorString;
    int iError = 2;
};
