#pragma once
// A main window over a real core manager whose preferences live in a
// temporary folder; the system version, the application shell and the power
// events are fakes, the network interfaces a list the test sets.
#include "CaretakerManager.h"
#include "CaretakerManagerTestPeer.h"
#include "FakeApplicationShell.h"
#include "FakeSystemFacts.h"
#include "IniFile.h"
#include "MainWindow.h"
#include "NetworkAccessManager.h"
#include "PlatformFactory.h"
#include "SystemConfig.h"

#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <memory>

// The number of connections to an object's signal (QObject::receivers is
// protected; a pointer to the member taken in a derived class reaches it).
struct SignalReceivers : QObject
{
    static int Of(const QObject& aObject, const char* aSignal)
    {
        return (aObject.*(&SignalReceivers::receivers))(aSignal);
    }
};

class MainWindowFixture
{
public:
    MainWindowFixture()
    {
        SystemConfig::SetTestPath(iFolder.path());
        // Any internet test (the window's, or a started core manager's after a
        // restart) goes to a closed local port unless a test names its own
        // server; the built-in default is a public site.
        IniFile(SystemConfig::GetPrefsIniPath()).SetKeyValue("Environment", "InternetTestUrl", "http://127.0.0.1:9/");
        iFacts->osVersion = qMakePair(10, 13);
        SetUsableInterfaces(2);
        auto* manager = new CaretakerManager(QStringLiteral("Rovanta Dizidov"));
        CaretakerManagerTestPeer(*manager).Preferences().SetFilePath(SystemConfig::GetPrefsIniPath());
        window = std::make_unique<MainWindow>(manager, false, new QTranslator, new QTranslator);
        window->SetManagerFactory([this](QObject* aParent) {
            auto* next = new CaretakerManager(QStringLiteral("Rovanta Dizidov"), aParent);
            CaretakerManagerTestPeer(*next).Preferences().SetFilePath(SystemConfig::GetPrefsIniPath());
            ++managersMade;
            return next;
        });
    }
    ~MainWindowFixture()
    {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        NetworkAccessManager::SetInterfaceSource(nullptr);
        SystemConfig::SetTestPath(QString());
    }

    void SetUsableInterfaces(int aCount)
    {
        NetworkAccessManager::SetInterfaceSource([aCount] {
            QList<NetworkAccessManager::InterfaceEntry> list;
            for (int i = 0; i < aCount; ++i) {
                NetworkAccessManager::InterfaceEntry entry;
                entry.name = QStringLiteral("eth%1").arg(i);
                entry.flags = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
                entry.addresses << qMakePair(QStringLiteral("192.0.2.%1").arg(i + 1), QStringLiteral("255.255.255.0"));
                list << entry;
            }
            return list;
        });
    }

    CaretakerManager& Manager() { return *window->Manager(); }
    CaretakerManagerTestPeer Peer() { return CaretakerManagerTestPeer(*window->Manager()); }

    QTemporaryDir iFolder;
    std::shared_ptr<Platform::FakeSystemFacts> iFacts = std::make_shared<Platform::FakeSystemFacts>();
    Platform::ScopedFactory<Platform::SystemFacts> iFactsGuard{iFacts};
    std::shared_ptr<Platform::FakeApplicationShell> iShell = std::make_shared<Platform::FakeApplicationShell>();
    Platform::ScopedFactory<Platform::ApplicationShell> iShellGuard{iShell};
    std::unique_ptr<MainWindow> window;
    int managersMade = 0;
};
