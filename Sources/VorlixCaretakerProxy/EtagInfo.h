#pragma once

#include "ICaretakerInstance.h"
#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>

#include <mutex>

// The application's own last job-list peek answer (its ETag, its Date text
// and its status), shared by the whole process under the name "EtagInfo" in
// the singleton registry. The core manager writes it on the main thread after
// its own peek; the relay's GET requests read it on relay worker threads.
//
// Every value is read and written whole under the object's lock. The first
// GetInstance should happen on the main thread before the first relay thread
// starts, because the registry itself takes no lock; GetInstance serialises
// its own look-up and registration. Without an installed registry the
// instance is kept unregistered.
class VORLIXCARETAKERPROXY_EXPORT EtagInfo : public ICaretakerInstance
{
public:
    static EtagInfo* GetInstance();

    void SetETag(const QByteArray& aETag);
    QByteArray GetETag() const;
    void SetDate(const QByteArray& aDate);
    QByteArray Date() const;
    void SetStatusCode(int aStatusCode);
    int GetStatusCode() const;

    // Deletes the instance held in iInstance (whichever object it is called
    // on) and clears it.
    void Delete() override;
    ~EtagInfo() override;

    static EtagInfo* iInstance;

private:
    EtagInfo();

    mutable std::mutex iMutex;
    QByteArray iETag;
    QByteArray iDate;
    int iStatusCode = 0;
};
