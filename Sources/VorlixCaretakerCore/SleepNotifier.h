#pragma once

#include "VorlixCaretakerCoreExport.h"

#include <QObject>

// Turns the power notices into signals on the main thread: NotifySleep
// emits notifySleep(), NotifyAwake emits notifyAwake().
class VORLIXCARETAKERCORE_EXPORT SleepNotifier : public QObject
{
    Q_OBJECT

public:
    explicit SleepNotifier(QObject* aParent);
    ~SleepNotifier() override;

    void NotifySleep();
    void NotifyAwake();

signals:
    void notifySleep();
    void notifyAwake();
};
