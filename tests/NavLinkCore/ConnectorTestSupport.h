#pragma once
// What the device connector tests share: the process's singleton hook and a
// log capture, a device record placed in the status store at the device
// peer's address, delays short enough for tests, and a connector that
// records, in one list and in order, every signal it emits and every call a
// protocol connector derived from it would answer.
#include "DeviceNavEthernet.h"
#include "DeviceProperty.h"
#include "DeviceStatusInlineServer.h"
#include "DeviceWebPeer.h"
#include "DeviceWebServerDizidovor.h"
#include "HookedSingleton.h"
#include "LogCapture.h"
#include "SingletonHook.h"
#include "WaitUntil.h"

#include <QMap>
#include <QStringList>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

class RecordingConnector : public DeviceWebServerDizidovor
{
public:
    RecordingConnector(const DeviceNav& aDevice, const RemoteAccessDetails& aDetails)
        : DeviceWebServerDizidovor(aDevice, aDetails)
    {
        connect(this, &DeviceWebServerDizidovor::helloResentToPND, [this] { events << QStringLiteral("helloResentToPND"); });
        connect(this, &DeviceWebServerDizidovor::goodbye, [this] { events << QStringLiteral("goodbye"); });
        connect(this, &DeviceWebServerDizidovor::hello,
                [this](const QString& muid) { events << QStringLiteral("hello(%1)").arg(muid); });
        connect(this, &DeviceWebServerDizidovor::trigger, [this] { events << QStringLiteral("trigger"); });
        connect(this, &DeviceWebServerDizidovor::resendTrigger, [this] { events << QStringLiteral("resendTrigger"); });
        connect(this, &DeviceWebServerDizidovor::unresponsive,
                [this](bool hello) { events << QStringLiteral("unresponsive(%1)").arg(hello ? 1 : 0); });
        connect(this, &DeviceWebServerDizidovor::answersAgain, [this] { events << QStringLiteral("answersAgain"); });
        connect(this, &DeviceWebServerDizidovor::addUrlFilters, [this](bool on, const QString& muid) {
            events << QStringLiteral("addUrlFilters(%1,%2)").arg(on ? 1 : 0).arg(muid);
        });
        connect(this, &DeviceWebServerDizidovor::deviceEnv,
                [this](const QString& url) { events << QStringLiteral("deviceEnv(%1)").arg(url); });
        connect(this, &DeviceWebServerDizidovor::renewDHCPLease, [this] { events << QStringLiteral("renewDHCPLease"); });
    }

    void ReportInvalidToken(int aStatus, const QString& aError) override
    {
        events << QStringLiteral("invalidToken(%1,%2)").arg(aStatus).arg(aError);
    }
    bool ScheduleReSendingSettings(bool aHelloSeen, int aStatus, int aError) override
    {
        events << QStringLiteral("resendSettings(%1,%2,%3)").arg(aHelloSeen ? 1 : 0).arg(aStatus).arg(aError);
        return false;
    }
    void HandleResponse(DeviceRequestItem::EDeviceRequest aRequest) override
    {
        DeviceWebServerDizidovor::HandleResponse(aRequest);
        ++handled[aRequest];
    }
    void SendAssociationPrefConf() override { events << QStringLiteral("association"); }
    void SendAuthenticationSubstitutionTokenRequest() override { events << QStringLiteral("tokenRequest"); }
    QUrlQuery ApiVersionQuery() override
    {
        return emptyApiQuery ? QUrlQuery() : DeviceWebServerDizidovor::ApiVersionQuery();
    }

    // Waits until the event has been recorded (at least aCount times).
    bool WaitFor(const QString& aEvent, int aCount = 1, int aTimeoutMs = 5000)
    {
        return WaitUntil([&] { return events.count(aEvent) >= aCount; }, aTimeoutMs);
    }

    QStringList events;
    QMap<int, int> handled; // replies handled, by request type
    bool emptyApiQuery = false;
};

class ConnectorTestBase : public QObject
{
protected:
    static DeviceStatusInlineServer* Store() { return DeviceStatusInlineServer::GetInstance(); }

    // The hook, the log, the peer. Call from initTestCase.
    void StartBase(const QStringList& aPeerArguments = {})
    {
        iHook.reset(new SingletonHook);
        HookedSingleton::InstallHook(iHook.get());
        iLog.reset(new LogCapture);
        QVERIFY2(iPeer.Start(aPeerArguments), qPrintable(iPeer.ErrorText()));
    }

    // Forgets the store, the peer's scripts and log, and the log so far.
    // Call from init.
    void ResetBase()
    {
        Store()->Clear();
        QVERIFY(iPeer.Reset());
        iLog->Text();
    }

    void StopBase()
    {
        iPeer.Stop();
        iLog.reset();
        iHook.reset();
    }

    static DeviceNavEthernet Device(const QString& aMuid = QStringLiteral("ABC123"), unsigned long aProduct = 0x5A01,
                                    DeviceState aState = Dizidoved)
    {
        DeviceNavEthernet device(DeviceNav(aMuid.toStdWString(), L"usb-1", 0x7E2D, aProduct));
        device.SetState(aState);
        return device;
    }

    // The device answers at the peer: its address and "WebServerPort".
    void Place(const DeviceNav& aDevice)
    {
        Store()->SetIPAddress(aDevice, QStringLiteral("127.0.0.1"));
        Store()->SetProperty(aDevice, QString(),
                             DeviceProperty(QStringLiteral("WebServerPort"), QString::number(iPeer.Port())));
    }

    static DeviceWebServerDizidovor::Timings FastTimings()
    {
        DeviceWebServerDizidovor::Timings timings;
        timings.requestTimeoutMs = 2000; // far above a loaded peer's answer
        timings.goodbyeTimeoutMs = 1000;
        timings.helloResendMs = 150;
        timings.watchdogMs = 600;
        timings.retryMs = 50;
        timings.relinkMs = 50;
        timings.pingTimeoutMs = 300;
        return timings;
    }

    static DeviceWebServerDizidovor::RemoteAccessDetails Reachable()
    {
        DeviceWebServerDizidovor::RemoteAccessDetails details;
        details.iRemoteAccessAvailable = true;
        return details;
    }

    // A connector for a placed device with fast timings.
    std::unique_ptr<RecordingConnector> Connector(const DeviceNavEthernet& aDevice,
                                                  const DeviceWebServerDizidovor::RemoteAccessDetails& aDetails = Reachable())
    {
        Place(aDevice);
        std::unique_ptr<RecordingConnector> connector(new RecordingConnector(aDevice, aDetails));
        connector->SetTimings(FastTimings());
        return connector;
    }

    std::unique_ptr<SingletonHook> iHook;
    std::unique_ptr<LogCapture> iLog;
    DeviceWebPeer iPeer;
};
