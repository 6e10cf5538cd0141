#pragma once

// Test side of the scripted device-manager plug-ins: points the device
// factory at them and reads and scripts the managers they make.
//
//     ScriptedDevice::InstallPlugins();                 // every group
//     ScriptedDevice::Defaults(0x564C)->setProperty("ready", false);
//     manager.SetDevice(*record);                       // makes a manager
//     ScriptedDevice device(peer.DeviceManager());
//     device.Set("talking", true);
//     emit device.manager->hello();
//     QCOMPARE(device.Calls(), QStringList{"StartDevice(proxy=0, cache=1)"});

#include "DeviceNavFactory.h"
#include "NavUnitManager.h"

#include <QPluginLoader>
#include <QStringList>
#include <QVariant>

struct ScriptedDevice
{
    explicit ScriptedDevice(NavUnitManager* aManager)
        : manager(aManager)
    {
    }

    static QString PluginPath(unsigned long aGroup)
    {
        return QStringLiteral(RD_BINARY_DIR "/tests/plugins/libScriptedDevice%1.so")
            .arg(QString::number(aGroup, 16).toUpper().rightJustified(4, QLatin1Char('0')));
    }

    // Lists the scripted plug-in for each device group the core manager serves.
    static void InstallPlugins()
    {
        DeviceNavFactory* factory = DeviceNavFactory::GetInstance(nullptr);
        for (unsigned long group : {0x564CUL, 0x5A01UL, 0x5A05UL, 0x1000UL})
            factory->SetPluginPath(group, PluginPath(group));
    }

    // The plug-in's root object: properties set here are copied onto every
    // manager it makes from then on.
    static QObject* Defaults(unsigned long aGroup)
    {
        QPluginLoader loader(PluginPath(aGroup));
        return loader.instance();
    }

    // Forgets every scripted default of every group.
    static void ClearDefaults()
    {
        for (unsigned long group : {0x564CUL, 0x5A01UL, 0x5A05UL, 0x1000UL})
            if (QObject* root = Defaults(group))
                for (const QByteArray& name : root->dynamicPropertyNames())
                    root->setProperty(name.constData(), QVariant());
    }

    void Set(const char* aName, const QVariant& aValue) { manager->setProperty(aName, aValue); }
    QStringList Calls() const { return manager->property("calls").toStringList(); }
    void ClearCalls() { manager->setProperty("calls", QStringList()); }

    NavUnitManager* manager;
};
