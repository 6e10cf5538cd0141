#pragma once

#include "VorlixCaretakerBaseExport.h"

#include <QMap>
#include <QString>

class ICaretakerInstance;

// The registry of process-wide singletons, name -> object. The program
// creates one at the start of main, installs it with
// HookedSingleton::InstallHook and hands it to every plug-in it loads, so
// that the program, its libraries and its plug-ins share one object per name.
//
// Destroying the hook calls Delete() on every registered object, in
// ascending order of the names (compared by UTF-16 code units):
// "CaretakerApplication", "DeviceNavFactory", "EtagInfo", "SystemConfig",
// "UiFacadeFactory".
//
// No lock: every singleton is registered on the main thread before other
// threads use it; later lookups only read.
class VORLIXCARETAKERBASE_EXPORT SingletonHook
{
public:
    SingletonHook();
    ~SingletonHook();

    SingletonHook(const SingletonHook&) = delete;
    SingletonHook& operator=(const SingletonHook&) = delete;

    // The object registered under the name, or null. Adds nothing.
    ICaretakerInstance* GetInstance(const QString& aName) const;

    // Registers the object under the name. An object already registered
    // under that name is replaced; it is neither deleted nor told.
    void SetInstance(const QString& aName, ICaretakerInstance* aInstance);

private:
    QMap<QString, ICaretakerInstance*> iInstances;
};
