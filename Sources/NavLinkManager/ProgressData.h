/*
 * A plain value record whose defaults describe an idle device with no session, no estimate and no
 * answer about cancelled downloads, until a parser fills in another one.
 */
#pragma once

#include "CancelDownloadsStatus.h"

#include <QString>

// The device-wide part of one progress or progress-update reply.
struct ProgressData
{
    enum EProgressState : qint32
    {
        Idle = 0,
        Busy = 1,
        Rebooting = 2
    };

    QString iMUID;
    quint64 iDeviceStatusChanged = 0;
    quint64 iTriggerRequested = 0;
    quint64 iSessionId = 0;
    qint32 iProgress = 0;
    EProgressState iProgressState = Idle;
    QString iResult;
    quint32 iEta = 0;
    RVL_GLOBALS::CancelDownloadsStatus iDownloadsCancelled = RVL_GLOBALS::CancelDownloadsNone;
};
