/*
 * Turns the volume table's signals into reports of new and vanished local volumes. A table change
 * first drops what went, then puts a question to the file system of each new volume through
 * AskAbout; OnAnswered and OnOverdue record the outcome in iQuestions. Once no question is within
 * its bound, MountAnswered sends mount events to VolumeChange, whose Refresh builds the volume
 * objects from the stored answers and whose Cleanup releases the vanished ones. Entries are
 * matched to volumes by mount id, while the device decides whether two mounts are the same file
 * system.
 */
#include "VolumeManagerMac.h"

#include "VolumePropertiesMac.h"

#include <QObject>
#include <QSet>

#include <algorithm>

namespace {

// A negative value wraps around: -1 is written as 18446744073709551615.
std::string Number(long long aValue)
{
    // Numbers are written as unsigned 64-bit decimals.
    return std::to_string(static_cast<unsigned long long>(aValue));
}

} // namespace

VolumeManagerMac::VolumeManagerMac(std::shared_ptr<Platform::VolumeTable> aTable)
    : iTable(std::move(aTable))
    , iHandler(nullptr)
    , iAnswers(nullptr)
    , iAsking(0)
    , iSaidStuck(false)
{
}

VolumeManagerMac::~VolumeManagerMac()
{
    // The connected lambdas capture this, so they must be cut before the members go.
    Unregister();
}

// Both steps are done once and skipped on later calls. iAnswers is the context object of the two
// connections, so deleting it ends them; a Refresh after Unregister makes it anew.
void VolumeManagerMac::UseTable()
{
    if (!iTable)
        iTable = Platform::VolumeTable::Create();
    if (!iAnswers) {
        iAnswers = new QObject;
        QObject::connect(iTable.get(), &Platform::VolumeTable::answered, iAnswers,
                         [this](int aId, const Platform::VolumeAnswer& aAnswer) { OnAnswered(aId, aAnswer); });
        QObject::connect(iTable.get(), &Platform::VolumeTable::overdue, iAnswers, [this](int aId) { OnOverdue(aId); });
    }
}

void VolumeManagerMac::InitialRefresh(IEventDispatcher*)
{
    UseTable();
    // One handler serves the manager's whole life.
    if (!iHandler) {
        iHandler = new QObject;
        QObject::connect(iTable.get(), &Platform::VolumeTable::changed, iHandler, [this] { OnTableChanged(); });
        // Watching starts after the connection is made, so that a change signalled right at the
        // start is received.
        iTable->StartWatching();
    }
    Refresh();
}

void VolumeManagerMac::Release()
{
}

void VolumeManagerMac::Unregister()
{
    // Questions still out are left to their threads; their answers are no
    // longer taken.
    delete iAnswers;
    iAnswers = nullptr;
    iQuestions.clear();
    if (!iHandler)
        return;
    delete iHandler;
    iHandler = nullptr;
    if (iTable)
        iTable->StopWatching();
}

bool VolumeManagerMac::IsVolume(const Platform::VolumeEntry& aEntry)
{
    // A mount that shows just a subfolder of its file system, say root "/data", does not count as
    // a volume.
    return Platform::VolumeTable::Kind(aEntry) != Platform::VolumeTable::VolumeKind::Virtual
        && aEntry.root == QLatin1String("/");
}

VolumePropertiesMac* VolumeManagerMac::Known(int aVolumeRefNum) const
{
    for (VolumeProperties* volume : iVolumes) {
        // The cast holds because Refresh, which fills iVolumes, creates VolumePropertiesMac
        // objects only.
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
    UseTable();
    const auto entries = iTable->Entries();
    if (!entries) {
        // An unreadable table says nothing about the volumes: keep them.
        LogInformation(kTag, std::string("VolumeManagerMac::Refresh::volume table cannot be read"));
        return true;
    }
    LogInformation(kTag, "VolumeManagerMac::Refresh::existing volumes " + Number(static_cast<long long>(iVolumes.size())));
    // Every known volume is presumed gone until the table shows its id again. With 5 and 7 known
    // and 7 and 9 listed, 7 moves back to iVolumes, 9 is new, and 5 stays pending for Cleanup to
    // report.
    for (VolumeProperties* volume : iVolumes)
        iDeletePending.insert(volume);
    LogInformation(kTag, "VolumeManagerMac::Refresh::deletion pending volumes " + Number(static_cast<long long>(iDeletePending.size())));
    iVolumes.clear();

    std::vector<VolumeProperties*> added;
    QSet<QString> devices;
    for (const Platform::VolumeEntry& entry : *entries) {
        if (!IsVolume(entry) || devices.contains(entry.device))
            continue;
        // Noted before the checks below, so a later mount of the same device is skipped even when
        // this first one is left aside.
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
        if (VolumePropertiesMac::IsCDorDVD(entry)) {
            LogInformation(kTag, entry.mountPoint.toStdWString());
            continue;
        }
        // What is known of the volume comes from its file system's answer,
        // asked off this thread; without one yet, it is reported once the
        // answer comes.
        const std::shared_ptr<const Platform::VolumeAnswer> answer = AskAbout(entry);
        if (!answer) {
            // Once per question, not at every refresh while it is out.
            Question& question = iQuestions[entry.id];
            if (!question.said)
                LogInformation(kTag, "VolumeManagerMac::Refresh::no answer yet from volume " + Number(entry.id));
            question.said = true;
            continue;
        }
        // The volume keeps the answer from here on. Without the question, a later mount that gets
        // this id is asked afresh.
        iQuestions.erase(entry.id);
        auto* volume = new VolumePropertiesMac(iTable, entry, answer);
        LogInformation(kTag, volume->GetPath());
        iVolumes.push_back(volume);
        added.push_back(volume);
    }
    LogInformation(kTag, "VolumeManagerMac::Refresh::deletion pending volumes " + Number(static_cast<long long>(iDeletePending.size())));
    // Reports wait until the walk is over: iVolumes is complete by then, so a subscriber that
    // calls GetAllVolumes during its report also finds the volumes reported after it.
    for (VolumeProperties* volume : added)
        NotifyNew(*volume);
    return true;
}

void VolumeManagerMac::VolumeChange(int aVolumeRefNum, unsigned int aKind)
{
    static const char* const kTag = "VolumeManagerMac::VolumeChange";
    if (aKind == kVolumeUnmounted) {
        LogInformation(kTag, "VolumeManagerMac::VolumeChange::volume is to be unmounted" + Number(aVolumeRefNum));
        // False means a report is running; the refresh is owed now, and the lists must stay as
        // they are.
        if (!Refresh())
            return;
        const bool pending = std::any_of(iDeletePending.begin(), iDeletePending.end(), [&](VolumeProperties* volume) {
            return static_cast<VolumePropertiesMac*>(volume)->VolumeRefNum() == aVolumeRefNum;
        });
        // The table may still list a volume that is about to go, in which case Refresh has put it
        // back into iVolumes. It is moved to pending by hand, so that Cleanup reports it gone and
        // releases it.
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
        // A network volume or an optical disc causes no refresh; nor does a
        // new volume whose file system has not answered yet (its answer
        // brings the refresh).
        if (Platform::VolumeTable::Kind(entry) != Platform::VolumeTable::VolumeKind::Local)
            return;
        // The order matters: AskAbout sends out a question as a side effect, so it is reached only
        // for an unknown volume that counts.
        if (!Known(aVolumeRefNum) && IsVolume(entry) && !AskAbout(entry))
            return;
        if (Refresh())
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
    // What was asked of mounts that went is forgotten, also when another
    // mount has its id by now.
    for (auto it = iQuestions.begin(); it != iQuestions.end();) {
        const bool listed = std::any_of(entries->cbegin(), entries->cend(), [&](const Platform::VolumeEntry& aEntry) {
            return aEntry.id == it->first && aEntry.mountPoint == it->second.mountPoint
                && aEntry.device == it->second.device;
        });
        it = listed ? std::next(it) : iQuestions.erase(it);
    }
    // Ids are collected instead of pointers, because the unmount events below change iVolumes and
    // release volumes.
    QSet<int> known;
    for (VolumeProperties* volume : iVolumes)
        known.insert(static_cast<VolumePropertiesMac*>(volume)->VolumeRefNum());

    QVector<int> gone;
    for (int id : qAsConst(known)) {
        if (!present.contains(id))
            gone.append(id);
    }
    // A QSet has no fixed order; sorting sends the events by ascending id. When the refresh of the
    // first event runs, it already sweeps out every volume missing from the table, and the later
    // events find theirs gone.
    std::sort(gone.begin(), gone.end());
    for (int id : qAsConst(gone))
        VolumeChange(id, kVolumeUnmounted);
    // The new local volumes' file systems are asked first (a file system
    // mounted at several places at its first mount only); their mount
    // events follow once every one has answered or passed its bound.
    QSet<QString> devices;
    for (const Platform::VolumeEntry& entry : *entries) {
        if (!IsVolume(entry) || devices.contains(entry.device))
            continue;
        devices.insert(entry.device);
        // Known is asked besides the earlier set because a refresh in the unmount events above may
        // have added volumes since.
        if (!known.contains(entry.id) && !Known(entry.id)
            && Platform::VolumeTable::Kind(entry) == Platform::VolumeTable::VolumeKind::Local)
            AskAbout(entry);
    }
    // Needed even when no question is left out: answers given within AskAbout were only stored,
    // and no later signal would report them.
    MountAnswered();
}

void VolumeManagerMac::MountAnswered()
{
    // Each answer and each passed bound comes back here, and the last one gets through. If A
    // answers while B is still within its bound, A waits; when B answers or becomes overdue, the
    // walk below starts.
    if (AnyQuestionWithinBound())
        return;
    const auto entries = iTable->Entries();
    if (!entries)
        return;
    for (const Platform::VolumeEntry& entry : *entries) {
        // Checked anew for each entry, since the Refresh behind one mount event takes in every
        // volume that has an answer. The entries after it are then known already and cause no
        // second event.
        if (!IsVolume(entry) || Known(entry.id))
            continue;
        const auto question = iQuestions.find(entry.id);
        if (question != iQuestions.end() && question->second.answer)
            VolumeChange(entry.id, kVolumeMounted);
    }
}

std::shared_ptr<const Platform::VolumeAnswer> VolumeManagerMac::AskAbout(const Platform::VolumeEntry& aEntry)
{
    // Creates an empty question for a new id; an empty mount point marks one that has not been
    // asked.
    Question& question = iQuestions[aEntry.id];
    if (!question.mountPoint.isEmpty()
        && (question.mountPoint != aEntry.mountPoint || question.device != aEntry.device))
        question = Question(); // asked of the mount that had the id before
    // While the question is out this returns null, which callers take as "not yet".
    if (question.answer || question.out)
        return question.answer;
    question.mountPoint = aEntry.mountPoint;
    question.device = aEntry.device;
    // The null first path stands for the root itself, so empty looked-up paths are skipped below:
    // "" and "x" give two paths, not three.
    QStringList paths{QString()};
    for (const std::string& path : LookedUpPaths()) {
        if (!path.empty())
            paths.append(QString::fromStdString(path));
    }
    // Refresh calls this in the idle state with its lists half sorted. An answer arriving within
    // Ask would otherwise lead through MountAnswered into a second Refresh in the middle of the
    // first; the counter makes OnAnswered and OnOverdue store the result and stop there.
    ++iAsking;
    const bool asked = iTable->Ask(aEntry, paths);
    --iAsking;
    // A table may have answered within the call.
    Question& now = iQuestions[aEntry.id];
    // When Ask returns false the question is not marked as out: it holds up no other volume, and
    // the next AskAbout tries again.
    if (asked && !now.answer)
        now.out = true;
    return now.answer;
}

void VolumeManagerMac::OnAnswered(int aId, const Platform::VolumeAnswer& aAnswer)
{
    const auto question = iQuestions.find(aId);
    // The question was dropped because its mount went, so nobody needs the answer.
    if (question == iQuestions.end())
        return;
    if (question->second.overdue)
        LogInformation("VolumeManagerMac::Refresh",
                       L"VolumeManagerMac::Refresh::volume answered after its bound: "
                           + question->second.mountPoint.toStdWString());
    // Cleared before MountAnswered runs, which would otherwise count this question as still
    // waiting.
    question->second.out = false;
    question->second.overdue = false;
    question->second.answer = std::make_shared<const Platform::VolumeAnswer>(aAnswer);
    // Below the limit again, the message about stuck questions may be logged the next time the
    // limit is reached.
    if (iTable->Stuck() < iTable->MaxStuck())
        iSaidStuck = false;
    if (iAsking == 0)
        MountAnswered();
}

void VolumeManagerMac::OnOverdue(int aId)
{
    const auto question = iQuestions.find(aId);
    if (question == iQuestions.end() || !question->second.out)
        return;
    // The question stays out, so it is not asked a second time, but it stops holding back the
    // volumes that have answered.
    question->second.overdue = true;
    LogInformation("VolumeManagerMac::Refresh",
                   L"VolumeManagerMac::Refresh::volume does not answer, reported when it does: "
                       + question->second.mountPoint.toStdWString());
    // Once while it lasts: file systems that do not answer hold so many
    // questions that the next ones wait until one of them ends.
    const int stuck = iTable->Stuck();
    if (!iSaidStuck && stuck >= iTable->MaxStuck()) {
        iSaidStuck = true;
        LogInformation("VolumeManagerMac::Refresh",
                       "VolumeManagerMac::Refresh::" + Number(stuck)
                           + " questions stay stuck in file systems that do not answer: new volumes are asked "
                             "when one of them ends");
    }
    // This may have been the last question within its bound, with answered volumes waiting for it.
    if (iAsking == 0)
        MountAnswered();
}

bool VolumeManagerMac::AnyQuestionWithinBound() const
{
    // Questions that are answered, overdue or not accepted by the table do not count. With no
    // questions the result is false and MountAnswered goes ahead.
    return std::any_of(iQuestions.cbegin(), iQuestions.cend(),
                       [](const auto& aQuestion) { return aQuestion.second.out && !aQuestion.second.overdue; });
}
