#pragma once

#include "DeviceWebServerDizidovor.h"
#include "JobItem.h"
#include "ProgressData.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The client of the web server of a network-attached device of protocols 3
// and 4: the base connector's queue, hello, goodbye and trigger, plus the
// settings, status, progress, association and login-token requests of these
// devices.
//
// A device is in one of two product groups. nav3 (the start, and devices of
// API 1.x): no API version in the URLs, status and progress polled apart and
// passed on as the device wrote them, and every POST but the login token
// sent twice, first empty and then with its data. nav4 (API 2.x, and 3.x
// when the device answers the progress-update test): "?api=" on the URLs,
// a full progress reply and then updates, turned into the job-progress
// documents.
//
// Lives on the thread of its manager; its members need no lock (the base's
// mutex guards the queue).
class Nav34WebServerDizidovor : public DeviceWebServerDizidovor
{
    Q_OBJECT

public:
    Nav34WebServerDizidovor(const DeviceNav& aDevice, const RemoteAccessDetails& aDetails,
                            QObject* aParent = nullptr);
    ~Nav34WebServerDizidovor() override;

    // --- requests -------------------------------------------------------------
    void SendSettings();
    void SendJobStatusRequest();
    void SendProgressRequest();
    void SendProgressUpdateRequest();
    void TestProgressUpdateRequest();

    bool IsNav4() const { return iNav4; }
    bool IsProgressUpdateMode() const { return iProgressUpdateMode; }

    // --- replies --------------------------------------------------------------
    // True for a non-empty list whose contexts all hold "delete".
    bool AreAllJobsDeletions(const QList<JobItem>& aJobs) const;

    // --- overrides of the base ------------------------------------------------
    QByteArray CachedStatusResponse() override;
    void HandleResponse(DeviceRequestItem::EDeviceRequest aRequest) override;
    DeviceRequestItem* CreateRequestItem(DeviceRequestItem::EDeviceRequest aRequest,
                                         DeviceRequestItem::EDeviceRequestMethod aMethod, const QString& aURL,
                                         const QByteArray& aPostData) override;
    using DeviceWebServerDizidovor::PostRequest;
    void PostRequest(DeviceRequestItem* aItem) override;
    bool ScheduleReSendingSettings(bool aHelloSeen, int aStatus, int aError) override;
    void LogRequest(DeviceRequestItem* aItem, int aStatus) override;
    void SendAssociationPrefConf() override;
    void SendAuthenticationSubstitutionTokenRequest() override;
    QString ODSPath(const QString& aOds, const QUrl& aLodge2) override;
    void SetPNDProductGroup() override;
    void ReportInvalidToken(int aStatus, const QString& aError) override;
    void SetPCMI(const QString& aPcmi) override;
    // Progress and progress-update replies: the progress parser's size.
    DocumentBounds::Limits ReplyBounds(DeviceRequestItem::EDeviceRequest aRequest) const override;
    QUrlQuery ApiVersionQuery() override;

    static const QString kDeleteJob; // "delete"

signals:
    void status(const QByteArray& aResponse);
    void progress(const QByteArray& aResponse);
    void association(bool aSuccess);
    void authenticationSubstitutionTokenResponse(int aStatusCode, const QByteArray& aResponse);
    void deviceStateInstalling();
    void deviceCancelDownloadsResult(bool aSuccess);
    void sendHelloAfterApiCheck();

private slots:
    void onTimerRestartCommunication();
    void onAuthenticationSubstitutionTokenRequest(const QByteArray& aRequest);
    void onAssociate(const QString& aUsername);
    void onRequestProgress();

private:
    // The path with "?api=<version>" for a nav4 device, bare for nav3.
    QString WithApiQuery(const QString& aPath);
    void SetProductGroup(bool aNav4);
    void EmitCancelDownloadsResult(const ProgressData& aReport);

    void ParseSettings();
    void ParseJobStatus();
    void ParseProgress();
    void ParseProgressUpdate();
    void ParseProgressUpdateHead();
    void ParsePreConfirmation();
    void ParseAuthentication();

    bool iNav4 = false;
    bool iProgressUpdateMode = false;
    ProgressData iLastProgressData;
    QList<JobItem> iLastJobs;
    quint64 iLastSessionId = 0;
    QString iUserId;
    QByteArray iCachedProgressResponse;
    QByteArray iCachedStatusResponse;
    QByteArray iTokenRequest;
};
