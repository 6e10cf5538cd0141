// NavDashManager: what becomes of the unit when its card check has ended, and
// the reading of a write-protected card (on the check thread).
#include "NavDashManager.h"

#include "CKDir.h"
#include "CKFileInfo.h"
#include "DeviceNavInDashV3.h"
#include "ImageFileProperties.h"
#include "ReadOnlyCardInfo.h"
#include "Log.h"
#include "RemovableStorageInfo.h"
#include "VLFSFileSystemManager.h"

// Turns the thread's state into one outcome, sets the device state from it, lets go of the thread
// and only then emits the signals. Whoever receives them therefore finds the unit's state settled
// and the thread no longer held.
void NavDashManager::onExt3ThreadFinished()
{
    RD_TRACE(QStringLiteral("Enter."));
    RemovableStorageInfo info;
    // sender() is only set while the slot runs for a signal; a plain call has no thread to handle
    // and returns.
    auto* thread = qobject_cast<Ext3Thread*>(sender());
    if (!thread)
        return;
    // The held pointer is cleared only if it is the thread that ended, so a different one held by
    // then is not lost. The local pointer keeps the ended thread in reach until deleteLater().
    if (thread == iExt3Thread)
        iExt3Thread = nullptr;
    const int state = thread->State();

    int outcome = state;
    // A stop request outranks the result of the check: even a valid image is then not mounted.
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
        // The answer 0 covers failures as well as interruptions. Both end as Disconnected, but
        // goodbye() follows only if iInterrupted is set.
        default:
            outcome = Ext3Thread::CheckInterrupted;
            break;
        }
    }

    // Mounting had unlocked the image's parts, and ReadDeviceIdentification unmounts without
    // locking them again. The flag is put back here for every outcome but an identified card,
    // which stays unlocked.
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
        // Both the manager's MUID and the record's mark are asked for again, so identified(true)
        // is not emitted for a unit without a MUID.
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
        // The card data belongs to the thread object, so it is used before the thread is given up
        // for deletion below.
        HandleReadOnlyCard(thread->ReadOnlyCard());
        break;
    default: // NoImage, CheckInterrupted, CheckPending, anything else
        SetState(Disconnected);
        break;
    }

    disconnect(this, nullptr, thread, nullptr);
    disconnect(thread, nullptr, nullptr, nullptr);
    // A thread can still be on its last steps when its signal arrives, and a QThread must not be
    // destroyed while running. deleteLater() is used because this slot is being run by a signal of
    // that very object.
    thread->wait();
    thread->deleteLater();

    if (identified)
        emit this->identified(true);
    // The flag is read anew and not taken from outcome. This is the goodbye() that StopDevice
    // announced when it interrupted the check.
    if (iInterrupted) {
        RD_TRACE(QStringLiteral("emitting goodbye"));
        emit goodbye();
    }
}

ReadOnlyCardInfo NavDashManager::ReadReadOnlyCard(const QString& aImage)
{
    ReadOnlyCardInfo card;
    card.volume = VLFSFileSystemManager::MountEXT3(aImage, true);
    // An empty volume with all flags false is how HandleReadOnlyCard learns that the mount failed;
    // there is nothing to unmount.
    if (card.volume.isEmpty())
        return card;
    CKDir dir(card.volume);
    dir.cd(QStringLiteral("device"));
    card.muidPath = dir.filePath(QStringLiteral("device.dat"));
    const CKFileInfo muidFile(card.muidPath);
    card.muidFound = muidFile.isFile() && muidFile.exists();
    if (card.muidFound) {
        // The name keeps its case because the unit folder is looked up with it.
        card.muid = MuidText(ReadContent(card.muidPath));
        const CKDir unit(dir.filePath(card.muid));
        card.unitPath = unit.path();
        card.unitFound = !card.muid.isEmpty() && unit.exists();
        if (card.unitFound) {
            card.brand = ReadVehicleInfo(unit.filePath(QStringLiteral("brand.xml")), card.model, card.oem);
            card.brandSupported = IsDeviceBrandMatching(card.muid, card.volume, card.brand);
        }
    }
    // Every branch after a successful mount comes through here. The paths in card are plain text
    // from then on, good for the log but not for opening files.
    VLFSFileSystemManager::UnmountEXT3(card.volume, false);
    return card;
}

// Goes through the flags in the order ReadReadOnlyCard sets them; once one is false, the fields
// after it are empty and are not logged. Only a failed mount also marks the image corrupt, while a
// supported brand sets Broken alone.
void NavDashManager::HandleReadOnlyCard(const ReadOnlyCardInfo& aCard)
{
    // Part of the slot: its lines go under the slot's name.
    const QByteArray slot = Log::ClassFunction(this, "onExt3ThreadFinished");
    // Points into the buffer of slot, so slot must live as long as the log lines below use it.
    const char* const kSlot = slot.constData();
    if (aCard.volume.isEmpty()) {
        RD_ERROR_AS(kSlot, kErrorReadOnlyCard, ErrorExtras::None(), QStringLiteral("The SD card is ready only"));
        SetState(Broken);
        iDevice->SetIsCorruptImage(true);
        return;
    }
    RD_TRACE_AS(kSlot, QStringLiteral("the VolumeID is %1").arg(aCard.volume));
    RD_TRACE_AS(kSlot, QStringLiteral("the File Path is %1").arg(aCard.muidPath));
    if (!aCard.muidFound) {
        RD_WARNING_AS(kSlot, QStringLiteral("Unable to find MUID file '%1'.").arg(aCard.muidPath));
        return;
    }
    RD_TRACE_AS(kSlot, QStringLiteral("MUID found: %1").arg(aCard.muid));
    RD_TRACE_AS(kSlot, QStringLiteral("the muid path is %1").arg(aCard.unitPath));
    if (!aCard.unitFound) {
        RD_WARNING_AS(kSlot, QStringLiteral("Not identified because the following folder is not found: %1").arg(aCard.unitPath));
        return;
    }
    RD_TRACE_AS(kSlot, QStringLiteral("the path is %1").arg(aCard.unitPath));
    RD_TRACE_AS(kSlot, QStringLiteral("the brand is %1, model %2, oem %3").arg(aCard.brand, aCard.model, aCard.oem));
    if (aCard.brandSupported) {
        RD_TRACE_AS(kSlot, QStringLiteral("SD card is identified and read only"));
        SetState(Broken);
    }
}
