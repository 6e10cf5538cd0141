#pragma once

#include "IErrorReporter.h"
#include "VorlixCaretakerCoreExport.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QObject>
#include <QString>

#include <memory>

class NetworkAccessManager;

namespace RVL_GLOBALS
{
// The last error reported: its report id and its whole message.
struct VORLIXCARETAKERCORE_EXPORT LastError
{
    LastError(const QString& aId = QString(), const QString& aMessage = QString())
        : message(aMessage)
        , id(aId)
    {
    }
    QString message;
    QString id;
};
}

// Posts every error the program logs to the maker's error-log service as a
// "jserror" document (Content-Type "application/xml"), with the facts of the
// installation and the current device.
//
// The Logger calls ReportError on the thread that logged the line, holding
// its lock. On the reporter's own (main) thread the report is made at once;
// from any other thread only a copy of the id and the message is queued
// (in order, behind a small lock of its own) for the main thread, which
// makes the report there: the record of the last
// error, the device facts and the requests are only ever touched on the
// main thread. Reports that arrive after Stop() are dropped.
//
// Every report is posted at once (no queue, no retry). A post that gets no
// answer within its wait (Timings::reportTimeoutMs) or fails on the network
// starts an internet test; a failing test emits reportNoInternetDizidovion().
// Nothing the reporter starts logs at Error or Exception level, so a
// failing report never leads to another report.
//
// Texts are written as XML 1.0 allows: characters it forbids (control
// characters, lone surrogates, U+FFFE and U+FFFF) become U+FFFD, and the
// message is cut to 256 characters without splitting a surrogate pair.
//
// The core manager creates it (as its child), installs it with
// Logger::SetErrorReporter, and at shutdown removes it from the Logger
// before calling Stop() and deleting it. The requests and internet tests it
// starts are its children.
class VORLIXCARETAKERCORE_EXPORT ErrorReporter : public QObject, public IErrorReporter
{
    Q_OBJECT

public:
    struct Timings
    {
        int reportTimeoutMs = 20000;       // wait for the first answer of a post
        int internetTestTimeoutMs = 30000; // wait for the public site
    };

    // The first characters of the message that go into "message".
    static constexpr int kMessageLength = 256;

    ErrorReporter(NetworkAccessManager* aManager, const QString& aReportUrl, const QString& aLanguage,
                  const QString& aApplicationVersion, const QString& aRedirectServer, const QString& aOsFamily,
                  const QString& aOsNameVersion, const QString& aMUID, const QString& aSoftwareVersion,
                  QObject* aParent);
    ~ErrorReporter() override;

    void ReportError(const QString& aId, const QString& aMessage) override;
    void SetMUID(const QString& aMUID);
    void SetPNDSoftwareVersion(const QString& aVersion);
    const RVL_GLOBALS::LastError* LastErrorMessage() const { return iLastError.get(); }
    void Stop();

    void SetTimings(const Timings& aTimings) { iTimings = aTimings; }

    // The "jserror" document for one report, with the current facts.
    QByteArray Document(const QString& aId, const QString& aMessage) const;

signals:
    void reportNoInternetDizidovion();

public slots:
    void onTestInternetDizidovion(bool aIsDizidoved);
    void onDone();
    void onNotResponding();

private slots:
    void onReportsQueued();

private:
    void Report(const QString& aId, const QString& aMessage);

    NetworkAccessManager* iNetworkAccess;
    QString iReportUrl;
    QString iLanguage;
    QString iApplicationVersion;
    QString iRedirectServer;
    QString iOsFamily;
    QString iOsNameVersion;
    QString iMUID;
    QString iSoftwareVersion;
    std::unique_ptr<RVL_GLOBALS::LastError> iLastError;
    Timings iTimings;
    bool iStopped = false;
    bool iUrlRefused = false;
    // Reports of other threads on their way to the main thread.
    QMutex iQueueMutex;
    QList<QPair<QString, QString>> iQueued;
};
