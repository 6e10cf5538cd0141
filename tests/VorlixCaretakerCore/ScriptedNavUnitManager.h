#pragma once

// ScriptedNavUnitManager: the device manager made by the scripted test
// plug-ins (ScriptedDevicePlugin.cpp). It records every call it gets, in
// order, as a text ("StartDevice(proxy=1, cache=1)", "SendTrigger(1, 0)",
// ...), answers each question with a property the test sets, and its signals
// are the interface's own, so a test raises them directly through the
// NavUnitManager pointer.
//
// A test reaches it only through QObject properties (the plug-in and the test
// program each carry their own copy of the class):
//   ready, detected, stopped, talking, managerBusy, stopResult,
//   exceptionPending, statusErrorCode, pcmiUrl   (answers, read and write)
//   calls                                         (the record, read and write)
// ScriptedDevice.h wraps them for tests.

#include "RecordingNavUnitManager.h"

class ScriptedNavUnitManager : public RecordingNavUnitManager
{
    Q_OBJECT
    Q_PROPERTY(bool ready MEMBER ready)
    Q_PROPERTY(bool detected MEMBER detected)
    Q_PROPERTY(bool stopped MEMBER stopped)
    Q_PROPERTY(bool talking MEMBER talking)
    Q_PROPERTY(bool managerBusy MEMBER managerBusy)
    Q_PROPERTY(bool stopResult MEMBER stopResult)
    Q_PROPERTY(bool exceptionPending MEMBER exceptionPending)
    Q_PROPERTY(int statusErrorCode MEMBER statusErrorCode)
    Q_PROPERTY(QString pcmiUrl MEMBER pcmiUrl)
    Q_PROPERTY(QStringList calls MEMBER calls)

public:
    ScriptedNavUnitManager(const DeviceNav& aDevice, unsigned long aGroup, QObject* aParent)
        : RecordingNavUnitManager(aDevice, aGroup, aParent)
    {
    }

    bool exceptionPending = false;

    bool HasExceptionPending() const override { return exceptionPending; }
    void IdentifyDevice(const QString& aMUID, const IniFile&) override
    {
        calls << QStringLiteral("IdentifyDevice(%1)").arg(aMUID);
    }
    void HandleDeviceException(DeviceException aException) override
    {
        calls << QStringLiteral("HandleDeviceException(%1)").arg(int(aException));
    }
    // The in-dash unit's vehicle element; nothing for the other groups.
    QString CreateXMLData(const QString& aBrand, const QString& aModel, const QString& aOEM) override
    {
        calls << QStringLiteral("CreateXMLData(%1, %2, %3)").arg(aBrand, aModel, aOEM);
        if (DeviceManagerId() != 0x1000)
            return QString();
        return QStringLiteral("<vehicle brand=\"%1\" model=\"%2\" oem=\"%3\"/>").arg(aBrand, aModel, aOEM);
    }
};
