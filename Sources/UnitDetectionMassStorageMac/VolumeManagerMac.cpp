#include "VolumeManagerMac.h"

#include "VolumePropertiesMac.h"

#include <QObject>
#include <QSet>

#include <algorithm>

namespace {

std::string Number(long long aValue)
{
    // Numbers are written as unsigned 64-bit decimals.
    return std::to_string(static_cast<unsigned long long>(aValue));
}

} // namespace

VolumeManagerMac::VolumeManagerMac(std::shared_ptr<Platform::VolumeTable> aTable)
    : iTable(std::move(aTable))
    , iHandler(nullptr)
{
}

VolumeManagerMac::~VolumeManagerMac()
{
    Unregister();
}

void VolumeManagerMac::InitialRefresh(IEventDispatcher*)
{
    if (!iTable)
        iTable = Platform::VolumeTable::Create();
    // One handler serves the manager's whole life.
    if (!iHandler) {
        iHandler = new QObject;
        QObject::connect(iTable.get(), &Platform::VolumeTable::changed, iHandler, [this] { OnTableChanged(); });
        iTable->StartWatching();
    }
    Refresh();
}

void VolumeManagerMac::Release()
{
}

void VolumeManagerMac::Unregister()
{
    if (!iHandler)
        return;
    delete iHandler;
    iHandler = nullptr;
    if (iTable)
        iTable->StopWatching();
}

bool VolumeManagerMac::IsVolume(const Platform::VolumeEntry& aEntry)
{
    return Platform::VolumeTable::Kind(aEntry) != Platform::VolumeTable::VolumeKind::Virtual
        && aEntry.root == QLatin1String("/");
}

VolumePropertiesMac* VolumeManagerMac::Known(int aVolumeRefNum) const
{
    for (VolumeProperties* volume : iVolumes) {
        auto* mac = static_cast<VolumePropertiesMac*>(volume);
        if (mac->VolumeRefNum() == aVolumeRefNum)
            return mac;
    }
    return nullptr;
}

bool VolumeManagerMac::Refresh()
{
    static const char* const kTag = "VolumeManagerMac::Refresh";
    if (iState != kStateIdle) {
        iState = kStateRefreshOwed;
        return false;
    }
    if (!iTable)
        iTable = Platform::VolumeTable::Create();
    const auto entries = iTable->Entries();
    if (!entries) {
        // An unreadable table says nothing about the volumes: keep them.
        LogInformation(kTag, std::string("VolumeManagerMac::Refresh::volume table cannot be read"));
        return true;
    }
    LogInformation(kTag, "VolumeManagerMac::Refresh::existing volumes " + Number(static_cast<long long>(iVolumes.size())));
    for (VolumeProperties* volume : iVolumes)
        iDeletePending.insert(volume);
    LogInformation(kTag, "VolumeManagerMac::Refresh::deletion pending volumes " + Number(static_cast<long long>(iDeletePending.size())));
    iVolumes.clear();

    std::vector<VolumeProperties*> added;
    QSet<QString> devices;
    for (const Platform::VolumeEntry& entry : *entries) {
        if (!IsVolume(entry) || devices.contains(entry.device))
            continue;
        devices.insert(entry.device);
        LogInformation(kTag, "VolumeManagerMac::Refresh::found volume " + Number(entry.id));

        const auto pending = std::find_if(iDeletePending.begin(), iDeletePending.end(), [&](VolumeProperties* volume) {
            return static_cast<VolumePropertiesMac*>(volume)->VolumeRefNum() == entry.id;
        });
        if (pending != iDeletePending.end()) {
            LogInformation(kTag, L"VolumeManagerMac::Refresh::existing volume " + (*pending)->GetPath());
            iVolumes.push_back(*pending);
            iDeletePending.erase(pending);
            continue;
        }
        const bool network = Platform::VolumeTable::Kind(entry) == Platform::VolumeTable::VolumeKind::Network;
        LogInformation(kTag, std::string("VolumeManagerMac::Refresh::GetVolumeParms 0 ") + (network ? "1" : "0"));
        if (network)
            continue;
        auto* volume = new VolumePropertiesMac(iTable, entry);
        LogInformation(kTag, volume->GetPath());
        if (VolumePropertiesMac::IsCDorDVD(entry)) {
            volume->Delete();
            continue;
        }
        iVolumes.push_back(volume);
        added.push_back(volume);
    }
    LogInformation(kTag, "VolumeManagerMac::Refresh::deletion pending volumes " + Number(static_cast<long long>(iDeletePending.size())));
    for (VolumeProperties* volume : added)
        NotifyNew(*volume);
    return true;
}

void VolumeManagerMac::VolumeChange(int aVolumeRefNum, unsigned int aKind)
{
    static const char* const kTag = "VolumeManagerMac::VolumeChange";
    if (aKind == kVolumeUnmounted) {
        LogInformation(kTag, "VolumeManagerMac::VolumeChange::volume is to be unmounted" + Number(aVolumeRefNum));
        if (!Refresh())
            return;
        const bool pending = std::any_of(iDeletePending.begin(), iDeletePending.end(), [&](VolumeProperties* volume) {
            return static_cast<VolumePropertiesMac*>(volume)->VolumeRefNum() == aVolumeRefNum;
        });
        if (!pending) {
            if (VolumePropertiesMac* known = Known(aVolumeRefNum)) {
                LogInformation(kTag, "VolumeManagerMac::VolumeChange::adding volume to delete pending" + Number(aVolumeRefNum));
                iVolumes.erase(std::find(iVolumes.begin(), iVolumes.end(), known));
                iDeletePending.insert(known);
            }
        }
        Cleanup();
        return;
    }
    if (!iTable)
        return;
    const auto entries = iTable->Entries();
    if (!entries)
        return;
    for (const Platform::VolumeEntry& entry : *entries) {
        if (entry.id != aVolumeRefNum)
            continue;
        // A network volume or an optical disc causes no refresh.
        if (Platform::VolumeTable::Kind(entry) == Platform::VolumeTable::VolumeKind::Local && Refresh())
            Cleanup();
        return;
    }
}

void VolumeManagerMac::OnTableChanged()
{
    const auto entries = iTable->Entries();
    if (!entries)
        return;
    QSet<int> present;
    for (const Platform::VolumeEntry& entry : *entries)
        present.insert(entry.id);
    QSet<int> known;
    for (VolumeProperties* volume : iVolumes)
        known.insert(static_cast<VolumePropertiesMac*>(volume)->VolumeRefNum());

    QVector<int> gone;
    for (int id : qAsConst(known)) {
        if (!present.contains(id))
            gone.append(id);
    }
    std::sort(gone.begin(), gone.end());
    for (int id : qAsConst(gone))
        VolumeChange(id, kVolumeUnmounted);
    for (const Platform::VolumeEntry& entry : *entries) {
        if (!known.contains(entry.id) && IsVolume(entry) && !Known(entry.id))
            VolumeChange(entry.id, kVolumeMounted);
    }
}
