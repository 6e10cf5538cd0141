#pragma once

#include "NavUnitManagerExport.h"

#include <QObject>

// Takes objects a device manager no longer wants and has them deleted later,
// outside the call that let go of them. Each object becomes a child of the
// collector and is handed to deleteLater(); whatever is still alive when the
// collector goes is deleted with it.
class NAVUNITMANAGER_EXPORT EthernetGarbageCollector : public QObject
{
    Q_OBJECT
public:
    explicit EthernetGarbageCollector(QObject* aParent = nullptr);
    ~EthernetGarbageCollector() override;

    // The object must not be null.
    void AddObject(QObject* aObject);
    void ListChildren();

    bool event(QEvent* aEvent) override;
};
