// NavDashManager: what becomes of the unit when its card check has ended.
#include "NavDashManager.h"

#include "CKDir.h"
#include "CKFileInfo.h"
#include "DeviceNavInDashV3.h"
#include "ImageFileProperties.h"
#include "Log.h"
#include "RemovableStorageInfo.h"
#include "VLFSFileSystemManager.h"

void NavDashManager::onExt3ThreadFinished()
{
    RD_TRACE(QStringLiteral("Enter."));
    RemovableStorageInfo info;
    auto* thread = qobject_cast<Ext3Thread*>(sender());
    if (!thread)
        return;
    if (thread == iExt3Thread)
        iExt3Thread = nullptr;
    const int state = thread->State();

    int outcome = state;
    if (iInterrupted) {
        outcome = Ext3Thread::CheckInterrupted;
    } else if (state == Ext3Thread::ImageValid) {
        switch (ReadDeviceIdentification(info)) {
        case 1:
            outcome = Ext3Thread::CardIdentified;
            break;
        case 2:
            outcome = Ext3Thread::CardNotIdentified;
            break;
        case 3:
            outcome = Ext3Thread::NoImage;
            break;
        case 4:
            outcome = Ext3Thread::MountFailed;
            break;
        default:
            outcome = Ext3Thread::CheckInterrupted;
            break;
        }
    }

    if (outcome != Ext3Thread::CardIdentified)
        ImageFileProperties(iDevice->ImageExt3()).SetReadOnlyFlag(true);

    bool identified = false;
    switch (outcome) {
    case Ext3Thread::CheckFailed:
    case Ext3Thread::MountFailed:
        SetState(Broken);
        iDevice->SetIsCorruptImage(true);
        break;
    case Ext3Thread::CardIdentified:
        if (!MUID().isEmpty() && iDevice->IsIdentified()) {
            identified = true;
        } else {
            SetState(Disconnected);
            RD_TRACE(QStringLiteral("No device identified."));
        }
        break;
    case Ext3Thread::CardNotIdentified:
        RD_TRACE(QStringLiteral("Unable to identify the device."));
        break;
    case Ext3Thread::ImageReadOnly:
        HandleReadOnlyCard();
        break;
    default: // NoImage, CheckInterrupted, CheckPending, anything else
        SetState(Disconnected);
        break;
    }

    disconnect(this, nullptr, thread, nullptr);
    disconnect(thread, nullptr, nullptr, nullptr);
    thread->wait();
    thread->deleteLater();

    if (identified)
        emit this->identified(true);
    if (iInterrupted) {
        RD_TRACE(QStringLiteral("emitting goodbye"));
        emit goodbye();
    }
}

void NavDashManager::HandleReadOnlyCard()
{
    // Part of the slot: its lines go under the slot's name.
    const QByteArray slot = Log::ClassFunction(this, "onExt3ThreadFinished");
    const char* const kSlot = slot.constData();
    const QString volume = VLFSFileSystemManager::MountEXT3(iDevice->ImageExt3(), true);
    if (volume.isEmpty()) {
        RD_ERROR_AS(kSlot, kErrorReadOnlyCard, ErrorExtras::None(), QStringLiteral("The SD card is ready only"));
        SetState(Broken);
        iDevice->SetIsCorruptImage(true);
        return;
    }
    RD_TRACE_AS(kSlot, QStringLiteral("the VolumeID is %1").arg(volume));
    CKDir dir(volume);
    dir.cd(QStringLiteral("device"));
    const QString muidPath = dir.filePath(QStringLiteral("device.dat"));
    RD_TRACE_AS(kSlot, QStringLiteral("the File Path is %1").arg(muidPath));
    const CKFileInfo muidFile(muidPath);
    if (muidFile.isFile() && muidFile.exists()) {
        const QString muid = MuidText(ReadContent(muidPath));
        RD_TRACE_AS(kSlot, QStringLiteral("MUID found: %1").arg(muid));
        CKDir unit(dir.filePath(muid));
        RD_TRACE_AS(kSlot, QStringLiteral("the muid path is %1").arg(unit.path()));
        if (muid.isEmpty() || !unit.exists()) {
            RD_WARNING_AS(kSlot, QStringLiteral("Not identified because the following folder is not found: %1").arg(unit.path()));
        } else {
            dir = unit;
            RD_TRACE_AS(kSlot, QStringLiteral("the path is %1").arg(dir.path()));
            QString model;
            QString oem;
            const QString brand = ReadVehicleInfo(dir.filePath(QStringLiteral("brand.xml")), model, oem);
            RD_TRACE_AS(kSlot, QStringLiteral("the brand is %1, model %2, oem %3").arg(brand, model, oem));
            if (IsDeviceBrandMatching(muid, volume, brand)) {
                RD_TRACE_AS(kSlot, QStringLiteral("SD card is identified and read only"));
                SetState(Broken);
            }
        }
    } else {
        RD_WARNING_AS(kSlot, QStringLiteral("Unable to find MUID file '%1'.").arg(muidPath));
    }
    VLFSFileSystemManager::UnmountEXT3(volume, false);
}
