/*
 * Turns a manager's signals into strings that a test can compare, count or wait for. The protected
 * constructor writes the reverse port into a preferences file in a temporary directory and
 * connects the common signals; the public one delegates to it and connects three more. As this
 * happens at construction, signals emitted while Start runs are recorded too. The manager is held
 * by reference and has to be alive whenever Start is called.
 */
#pragma once
// Plays the core manager for a network-device manager of any protocol:
// starts it with the shared network access manager, cache and preferences
// (the device's reverse-server port under "Ports"/"ReverseProxy"), and
// records every signal of the manager in the order it arrives on the test's
// thread.
#include "IniFile.h"
#include "NavLinkManagerBase.h"
#include "NetworkAccessManager.h"
#include "WaitUntil.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

class DownloadFileCache;

class LinkDriver : public QObject
{
public:
    explicit LinkDriver(NavLinkManagerBase& aManager, int aReversePort = 0)
        : LinkDriver(aManager, aReversePort, CommonSignals())
    {
        // The delegated constructor has already run here. A driver that derives through the tagged
        // constructor does not get these three and connects them itself if its tests need them.
        NavLinkManagerBase* m = &aManager;
        connect(m, &NavUnitManager::helloResentToPND, this, [this] { events << QStringLiteral("helloResentToPND"); });
        connect(m, &NavLinkManagerBase::clearRequests, this, [this] { events << QStringLiteral("clearRequests"); });
        connect(m, &NavLinkManagerBase::requestProxyStatus, this,
                [this] { events << QStringLiteral("requestProxyStatus"); });
    }

    // With the driver's own network access manager unless another (or,
    // with aWithNetworkAccess false, none) is given.
    void Start(bool aWithNetworkAccess = true, DownloadFileCache* aCache = nullptr,
               NetworkAccessManager* aAccess = nullptr)
    {
        // aAccess counts only while aWithNetworkAccess is true; with false the manager gets null
        // even if one was passed.
        NetworkAccessManager* access = aAccess ? aAccess : &networkAccess;
        iManager.StartDevice(aWithNetworkAccess ? access : nullptr, false, aCache, iPreferences);
    }

    bool WaitFor(const QString& aEvent, int aCount = 1, int aTimeoutMs = 10000)
    {
        // Compares whole strings, so arguments belong to the name: "association(1)" matches,
        // "association" does not. Events recorded before the call count as well, so the wait may
        // succeed at once.
        return WaitUntil([&] { return events.count(aEvent) >= aCount; }, aTimeoutMs);
    }

    QStringList events;
    NetworkAccessManager networkAccess{nullptr};

protected:
    // An empty tag that sets the protected constructor apart from the public one, whose other
    // parameters are the same.
    struct CommonSignals
    {
    };
    // Records only the signals every driver records; a driver for one
    // protocol's manager adds its own.
    LinkDriver(NavLinkManagerBase& aManager, int aReversePort, CommonSignals)
        : iManager(aManager)
        , iPreferences(iDir.filePath(QStringLiteral("prefs.ini")))
    {
        // Written before Start hands the preferences to the manager.
        iPreferences.SetKeyValue(QStringLiteral("Ports"), QStringLiteral("ReverseProxy"),
                                 QString::number(aReversePort));
        NavLinkManagerBase* m = &aManager;
        // The connections below capture this lambda by value, since it is a local that is gone
        // once the constructor returns.
        auto note = [this](const QString& aEvent) { events << aEvent; };
        connect(m, &NavUnitManager::hello, this, [note] { note(QStringLiteral("hello")); });
        connect(m, &NavUnitManager::goodbye, this, [note] { note(QStringLiteral("goodbye")); });
        connect(m, &NavUnitManager::trigger, this, [note] { note(QStringLiteral("trigger")); });
        connect(m, &NavUnitManager::resendTrigger, this, [note] { note(QStringLiteral("resendTrigger")); });
        connect(m, &NavUnitManager::status, this, [note] { note(QStringLiteral("status")); });
        connect(m, &NavUnitManager::progress, this, [note] { note(QStringLiteral("progress")); });
        // States are recorded as their enum number, so an expected string has to be built with the
        // same int conversion.
        connect(m, &NavUnitManager::unresponsive, this,
                [note](const DeviceState& aState) { note(QStringLiteral("unresponsive(%1)").arg(int(aState))); });
        connect(m, &NavUnitManager::answersAgain, this, [note] { note(QStringLiteral("answersAgain")); });
        connect(m, &NavUnitManager::association, this,
                [note](bool aOk) { note(QStringLiteral("association(%1)").arg(aOk ? 1 : 0)); });
        // Records the code alone; the byte array is dropped.
        connect(m, &NavUnitManager::authenticationSubstitutionTokenResponse, this,
                [note](int aCode, const QByteArray&) { note(QStringLiteral("token(%1)").arg(aCode)); });
        connect(m, &NavUnitManager::deviceStateChanged, this, [note](const DeviceNav& aDevice) {
            note(QStringLiteral("deviceStateChanged(%1)").arg(int(aDevice.State())));
        });
        connect(m, &NavUnitManager::deviceEnv, this,
                [note](const QString& aUrl) { note(QStringLiteral("deviceEnv(%1)").arg(aUrl)); });
        connect(m, &NavUnitManager::renewDHCPLease, this, [note] { note(QStringLiteral("renewDHCPLease")); });
        // The filter text is dropped, so turning filters on reads "addUrlFilters(1)" whatever the
        // filter is.
        connect(m, &NavLinkManagerBase::addUrlFilters, this,
                [note](bool aOn, const QString&) { note(QStringLiteral("addUrlFilters(%1)").arg(aOn ? 1 : 0)); });
        connect(m, &NavLinkManagerBase::stopDeviceResponsiveTimer, this,
                [note] { note(QStringLiteral("stopDeviceResponsiveTimer")); });
    }

private:
    NavLinkManagerBase& iManager;
    // Must stay declared before iPreferences, whose initializer asks it for the file path.
    // Destruction runs the other way round, so the preferences go before their directory is
    // removed.
    QTemporaryDir iDir;
    IniFile iPreferences;
};
