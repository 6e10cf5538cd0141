/*
 * Supplies the base behaviour of a device manager: several virtual methods do nothing or give a
 * fixed answer, while the queries read the record that the subclass returns from Device().
 * Unwanted objects go to a collector made on first use, and each hand-over starts a timer. The
 * first timer to fire deletes the collector with whatever it still holds, and a later hand-over
 * makes a new one. The clean-up delay is one value shared by all managers.
 */
#include "NavUnitManager.h"

#include "BoundedXmlReader.h"
#include "EthernetGarbageCollector.h"
#include "Log.h"
#include "ProductTable.h"
#include "RegisteredTimer.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

namespace
{
// In milliseconds. It is read when a timer is started, so a change leaves the timers already
// running as they are.
int sGarbageCleanUpDelay = 3000;
}

NavUnitManager::NavUnitManager(QObject* aParent)
    : QObject(aParent)
    , iGarbageCollector(nullptr)
{
}

// A collector still pending goes through the event loop as well, with
// whatever is left in it, so that nothing is deleted inside the call that
// destroys the manager and nothing is left behind.
NavUnitManager::~NavUnitManager()
{
    if (iGarbageCollector) {
        iGarbageCollector->deleteLater();
        iGarbageCollector = nullptr;
    }
}

bool NavUnitManager::HasExceptionPending() const { return false; }

bool NavUnitManager::IsBusy() const
{
    // A device that is not dizidoved counts as idle whatever its state, so Installing or Uploading
    // alone is not enough.
    const DeviceNav& device = Device();
    if (!device.IsDizidoved())
        return false;
    return device.State() == Installing || device.State() == Uploading;
}

void NavUnitManager::SendDizidovionPing() const {}
void NavUnitManager::IdentifyDevice(const QString& /*aMUID*/, const IniFile& /*aPreferences*/) {}
void NavUnitManager::UpdateDevicePreferences(const IniFile& /*aPreferences*/) {}
void NavUnitManager::HandleDeviceException(DeviceException /*aException*/) {}
bool NavUnitManager::StartPcmi() { return false; }
void NavUnitManager::StopPcmi() {}
QString NavUnitManager::GetPcmiUrl() const { return QString(QLatin1String("")); }
bool NavUnitManager::RefreshDeviceStatusBeforeTrigger() const { return true; }
bool NavUnitManager::IsManagerBusy() const { return false; }

QString NavUnitManager::CreateXMLData(const QString& /*aBrand*/, const QString& /*aModel*/,
                                      const QString& /*aOEM*/)
{
    return QString();
}

void NavUnitManager::TestDeviceEthernetUp() const {}

void NavUnitManager::onAssociate(const QString& /*aUserName*/)
{
    // The base class exchanges nothing with the device here, so it reports success at once for any
    // user name.
    emit association(true);
}

void NavUnitManager::onAuthenticationSubstitutionTokenRequest(const QByteArray& /*aRequest*/)
{
    // The base class has no token to offer; it answers with status 404 and an empty body, so the
    // requester still gets a reply.
    emit authenticationSubstitutionTokenResponse(404, QByteArray());
}

void NavUnitManager::onDeviceStatusPing() {}
void NavUnitManager::onAuthorizationTokenRecieved(const QByteArray& /*aToken*/) {}

QString NavUnitManager::MUID() const
{
    // Only this result is upper-cased. HasMuidChanged() compares with the record's own spelling,
    // so a record "ab12" differs there from the "AB12" returned here.
    return QString::fromStdWString(Device().MUID()).toUpper();
}

bool NavUnitManager::IsDizidoved() const { return Device().IsDizidoved(); }

DeviceState NavUnitManager::State() const { return Device().State(); }

quint32 NavUnitManager::StatusErrorCode(const QByteArray& aResponse) const
{
    // The starting value is also the floor: a document with the codes 200 and 10007 gives 10007,
    // one with only 200 gives 10000.
    quint32 result = 10000;
    BoundedXmlReader reader(aResponse);
    while (!reader.atEnd()) {
        reader.readNext();
        // A parse error ends the scan, but the codes read before it still count.
        if (reader.hasError())
            break;
        if (!reader.isStartElement())
            continue;
        QString value;
        if (reader.name() == QLatin1String("job"))
            value = reader.attributes().value(QLatin1String("statuscode")).toString();
        bool ok = false;
        // For an element other than "job", or one without the attribute, value is empty; toInt()
        // then sets ok to false and the element is passed over.
        const int code = value.toInt(&ok);
        if (ok && static_cast<quint32>(code) > result)
            result = static_cast<quint32>(code);
    }
    return result;
}

bool NavUnitManager::HasMuidChanged(const QString& aHelloMUID)
{
    const QString muid = QString::fromStdWString(Device().MUID());
    if (muid == aHelloMUID)
        return false;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "HasMuidChanged"),
                QStringLiteral("Muids don't match usb: %1 hello: %2").arg(muid, aHelloMUID));
    return true;
}

void NavUnitManager::AddToGarbage(QObject* aObject)
{
    // The collector gets no parent on purpose of lifetime: as a child it would be deleted inside
    // the manager's own destruction, whereas the destructor sends it through the event loop.
    if (!iGarbageCollector)
        iGarbageCollector = new EthernetGarbageCollector(nullptr);
    if (!aObject)
        return;
    iGarbageCollector->AddObject(aObject);
    // The object is still alive here, because AddObject() only posts its deletion.
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "AddToGarbage"),
                QStringLiteral("Adding object %1 to cleanup").arg(aObject->objectName()));
    // Timers are not merged. With 3000 ms and hand-overs at 0 and 2000 ms, the collector goes at
    // 3000 ms with what is left of both; the timer at 5000 ms finds none, or takes one made in
    // between.
    RegisteredTimer::singleShot(sGarbageCleanUpDelay, this, SLOT(onGarbageCleanUp()));
}

void NavUnitManager::onGarbageCleanUp()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onGarbageCleanUp"), QStringLiteral("Enter."));
    // sender() is null when the slot is called directly; then there is no timer to clean up and
    // only the collector is handled.
    if (QTimer* timer = qobject_cast<QTimer*>(sender())) {
        timer->stop();
        RegisteredTimer::CleanupTimer(timer, this);
    }
    if (iGarbageCollector) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onGarbageCleanUp"), QStringLiteral("cleaning up"));
        EthernetGarbageCollector* collector = iGarbageCollector;
        // The field is cleared before the delete, so a destructor that calls AddToGarbage() gets a
        // new collector and not the one being destroyed.
        iGarbageCollector = nullptr;
        delete collector;
    }
}

unsigned long NavUnitManager::DeviceGroup(const DeviceNav& aDevice)
{
    return ProductTable::Group(aDevice.ProductId());
}

bool NavUnitManager::IsValidMUID(const QString& aMUID)
{
    // Anchored on the whole text: a plain "$" would also accept a text that
    // ends in a line feed.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("([A-Z]|[a-z]|[0-9])+")));
    // For example "AB12" and "ab12" match, while "", "AB-12" and "AB 12" do not.
    return pattern.match(aMUID).hasMatch();
}

bool NavUnitManager::HasValidMUID(const DeviceNav& aDevice)
{
    return IsValidMUID(QString::fromStdWString(aDevice.MUID()));
}

void NavUnitManager::SetGarbageCleanUpDelay(int aMilliseconds)
{
    sGarbageCleanUpDelay = aMilliseconds;
}

int NavUnitManager::GarbageCleanUpDelay() { return sGarbageCleanUpDelay; }

