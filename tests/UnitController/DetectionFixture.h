#pragma once

// The world of a device-detection test: the singleton hook, fake USB
// registry, network configuration, volume table and administrator runner
// installed as the platform, a stub privileged helper, and a recorder of the
// controller's signals. The volume manager is one per process, so one fake
// volume table serves the whole test program.

#include "DeviceNav.h"
#include "DeviceNavMassStorage.h"
#include "FakeAdminRunner.h"
#include "FakeNetworkConfiguration.h"
#include "FakeUsbRegistry.h"
#include "FakeVolumeTable.h"
#include "HookedSingleton.h"
#include "PlatformFactory.h"
#include "SingletonHook.h"
#include "UnitController.h"
#include "UpdateUSBNetworkSystemPreferences.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <memory>
#include <vector>

struct ControllerEvent
{
    QString signal;              // "added", "updated", "removed"
    DeviceNav record;            // copy taken during the signal
    const DeviceNav* pointer;    // the object passed
    int volumes = -1;            // volume count of a storage record
    bool emptySlot = false;
};

class ControllerRecorder : public QObject
{
public:
    std::vector<ControllerEvent> events;
    int adapters = 0;

    explicit ControllerRecorder(UnitController& aController)
    {
        connect(&aController, &UnitController::deviceAdded, this, [this](const DeviceNav& d) { Record("added", d); });
        connect(&aController, &UnitController::deviceUpdated, this, [this](const DeviceNav& d) { Record("updated", d); });
        connect(&aController, &UnitController::deviceRemoved, this, [this](const DeviceNav& d) { Record("removed", d); });
        connect(&aController, &UnitController::internetAdapterAdded, this, [this] { ++adapters; });
    }
    QStringList Signals() const
    {
        QStringList names;
        for (const ControllerEvent& e : events)
            names.append(e.signal);
        return names;
    }

private:
    void Record(const char* aSignal, const DeviceNav& aDevice)
    {
        ControllerEvent e { QString::fromLatin1(aSignal), aDevice, &aDevice };
        if (const auto* storage = dynamic_cast<const DeviceNavMassStorage*>(&aDevice)) {
            e.volumes = storage->VolumeCount();
            e.emptySlot = storage->HasEmptySDCardSlot();
        }
        events.push_back(e);
    }
};

class DetectionFixture
{
public:
    std::shared_ptr<Platform::FakeUsbRegistry> usb;
    std::shared_ptr<Platform::FakeNetworkConfiguration> network;
    std::shared_ptr<Platform::FakeVolumeTable> volumes = std::make_shared<Platform::FakeVolumeTable>();
    std::shared_ptr<Platform::FakeAdminRunner> admin;
    QTemporaryDir folders;
    QTemporaryDir tools;
    QString helper;

    // Once per test program. The fakes stay installed as the platform while
    // the fixture exists; each Create() gives the fixture's current fake.
    void Install()
    {
        static SingletonHook hook;
        HookedSingleton::InstallHook(&hook);
        iInstalled.push_back(std::make_shared<Platform::ScopedFactory<Platform::UsbRegistry>>(
            Platform::UsbRegistry::Factory([this] { return usb; })));
        iInstalled.push_back(std::make_shared<Platform::ScopedFactory<Platform::NetworkConfiguration>>(
            Platform::NetworkConfiguration::Factory([this] { return network; })));
        iInstalled.push_back(std::make_shared<Platform::ScopedFactory<Platform::VolumeTable>>(
            Platform::VolumeTable::Factory([this] { return volumes; })));
        iInstalled.push_back(std::make_shared<Platform::ScopedFactory<Platform::AdminRunner>>(
            Platform::AdminRunner::Factory([this] { return admin; })));
        helper = tools.filePath(QStringLiteral("VorlixNetworkReporter"));
        QFile file(helper);
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\nexit 0\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        UpdateUSBNetworkSystemPreferences::SetToolFolder(tools.path());
        qputenv("TMPDIR", folders.path().toLocal8Bit());
    }
    // Before each test: a fresh USB bus, network and runner; no volumes.
    void Reset()
    {
        usb = std::make_shared<Platform::FakeUsbRegistry>();
        network = std::make_shared<Platform::FakeNetworkConfiguration>();
        admin = std::make_shared<Platform::FakeAdminRunner>();
        const auto entries = volumes->Entries();
        for (const Platform::VolumeEntry& entry : *entries)
            volumes->Remove(entry.id);
    }

    // A folder mounted as a volume from the source; returns its path.
    QString Mount(const QString& aName, const QString& aSource, int* aId = nullptr)
    {
        static int minor = 16;
        const QString path = folders.filePath(aName);
        QDir().mkpath(path);
        Platform::VolumeEntry entry;
        entry.device = QStringLiteral("8:%1").arg(++minor);
        entry.root = QStringLiteral("/");
        entry.mountPoint = path;
        entry.source = aSource;
        entry.fsType = QStringLiteral("vfat");
        const int id = volumes->Mount(entry);
        if (aId)
            *aId = id;
        return path;
    }
    void Unmount(const QString& aPath)
    {
        const auto entries = volumes->Entries();
        for (const Platform::VolumeEntry& entry : *entries) {
            if (entry.mountPoint == aPath) {
                volumes->Remove(entry.id);
                return;
            }
        }
    }

private:
    std::vector<std::shared_ptr<void>> iInstalled; // the platform guards
};
