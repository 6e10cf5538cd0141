// Web-page URL parameters, and the graphics, system-detail and crash reports
// of the core manager.
#include "CaretakerManager.h"

#include "DeviceStatusInlineServer.h"
#include "Log.h"
#include "NavUnitManager.h"
#include "ProductTable.h"
#include "RegisteredTimer.h"
#include "SystemConfig.h"
#include "UrlQueryManager.h"

#include <QPointer>
#include <QUrl>

namespace
{
const QString kIpAddressPlaceholder = QStringLiteral("%IPADDRESS%");
const QString kLocalePlaceholder = QStringLiteral("%LOCALE%");
// A logLevel in the page's own URL is renamed to the second name before iUrlQuery is appended, so
// the parameter loop can drop the page's value and still keep one that iUrlQuery brings.
const QString kLogLevel = QStringLiteral("logLevel");
const QString kLogLevelToRemove = QStringLiteral("logLevel_ToRemove");
const QString kChannelSettings = QStringLiteral("dwc_settings");
// Used when the Ports preference is missing or does not hold a number that fits 16 bits.
constexpr quint16 kDefaultChannelPort = 4000;

// The running-state bits in the order their texts are written.
struct RunningStateText
{
    ReportedLastAppState bit;
    const char* text;
};
// Each text starts with its own bar and LastApplicationRunningState adds the closing one, so the
// entries can be joined without a separator. The order here is the order in the log, whatever the
// values of the bits.
const RunningStateText kRunningStateTexts[] = {
    {AppStartingUp, "|starting up"},         {AppOpenglCheckDone, "|OpenglCheckDone"},
    {AppStartUpComplete, "|StartUpComplete"}, {AppDaOpened, "|DaOpened"},
    {AppDownloading, "|Downloading"},         {AppDownloadFinished, "|DownloadFinished"},
    {AppInstalling, "|Installing"},           {AppInstallFinished, "|InstallFinished"},
    {AppShuttingDown, "|ShuttingDown"},       {AppShutDown, "|ShutDown"}};

// The extra data of the reports: the system's own description, then the
// sections of Qt's diagnostics.
QString ExtraData(const SystemConfig::ReportDiagnostics& aDiagnostics)
{
    // Both strings go into one arg call, which fills the markers in a single pass. With two
    // chained calls a "%2" inside the system's description would be taken for the marker of the Qt
    // section.
    return QStringLiteral("%1\r\n--------Qt Dialog Info -----------\r\n%2")
        .arg(aDiagnostics.dxDialog, aDiagnostics.qtDialog);
}
} // namespace

// Turns a page address with placeholders into the address to load. Placeholders are replaced in
// the plain text first, then the debug queries are appended, and last the query is taken apart and
// rebuilt parameter by parameter. A page served by the device itself skips the last two steps.
QString CaretakerManager::ReplaceParametersURL(const QString& aUrl) const
{
    RD_DEBUG(QStringLiteral("URL is %1").arg(aUrl));
    QString text = aUrl;

    QString ipAddress;
    // The address stays empty unless a kLink device is connected, and the placeholder branch below
    // reads an empty address as a disconnected device.
    if (iDeviceManager && iDeviceManager->IsDizidoved() && iDeviceManager->DeviceManagerId() == ProductTable::kLink)
        ipAddress = DeviceStatusInlineServer::GetInstance()->GetIPAddress(Device());

    bool devicePage = false;
    if (text.contains(kIpAddressPlaceholder, Qt::CaseInsensitive)) {
        if (!ipAddress.isEmpty()) {
            text.replace(kIpAddressPlaceholder, ipAddress, Qt::CaseInsensitive);
            RD_DEBUG(QStringLiteral("URL %1 after ip address added.").arg(text));
            // From here on the URL is left as it is apart from the locale and logLevel
            // replacements: no debug queries and no rewriting of its parameters.
            devicePage = true;
        } else {
            RD_DEBUG(QStringLiteral("URL %1 device disconnected.").arg(text));
            text.clear();
        }
    }

    quint16 port = kDefaultChannelPort;
    if (text.contains(kChannelSettings, Qt::CaseInsensitive)) {
        QString stored;
        bool ok = false;
        if (iPreferences.GetKeyValue(QStringLiteral("Ports"), QStringLiteral("FlashDizidovion"), stored)) {
            // The conversion fails for text that is no decimal number and for values above 65535,
            // so a stored "70000" leaves the port at 4000.
            const ushort value = stored.toUShort(&ok, 10);
            if (ok)
                port = value;
        }
    }

    const QString locale = iLocale.toLower();
    text.replace(kLocalePlaceholder, locale, Qt::CaseInsensitive);
    // This has to come before iUrlQuery is appended; afterwards the replacement would also rename
    // the logLevel that iUrlQuery may carry, and both would be dropped.
    if (!iUrlQuery.isEmpty() && text.contains(kLogLevel, Qt::CaseInsensitive)) {
        text.replace(kLogLevel, kLogLevelToRemove, Qt::CaseInsensitive);
        RD_DEBUG(QStringLiteral("remove loglevel from url %1").arg(text));
    }
    RD_DEBUG(QStringLiteral("adjusted url for locale %1").arg(text));

    if (!devicePage) {
        RD_DEBUG(QStringLiteral("adding debug settings"));
        text += iUrlQuery;
        text += iWebChannelPortQuery;
    }

    QUrl result(text, QUrl::TolerantMode);
    // Only a question mark after at least one character splits the text; one at position 0 leaves
    // nothing in front to serve as the base address.
    const int question = text.indexOf(QLatin1Char('?'));
    if (!devicePage && question > 0) {
        QString parameters = text.mid(question + 1);
        RD_DEBUG(QStringLiteral("the params %1").arg(parameters));
        result = QUrl(text.left(question), QUrl::TolerantMode);
        // The appended queries may bring a question mark of their own. "page?a=1" followed by
        // "?b=2" gives the parameters "a=1?b=2", which become "a=1&b=2" here and split into two
        // pairs.
        parameters.replace(QLatin1Char('?'), QLatin1Char('&'));
        RD_DEBUG(QStringLiteral("the adjusted params %1").arg(parameters));

        QVector<UrlQueryManager::URLParameters> pairs;
        const QStringList parts = parameters.split(QLatin1Char('&'), Qt::SkipEmptyParts);
        for (const QString& part : parts) {
            // A part without an equals sign, or with nothing before it, is dropped: neither "flag"
            // nor "=3" reaches the result. Only the first equals sign divides, so "a=b=c" gives
            // the name "a" and the value "b=c".
            const int equals = part.indexOf(QLatin1Char('='));
            if (equals <= 0)
                continue;
            const QString name = part.left(equals);
            const QString value = part.mid(equals + 1);
            // Names match in any case, but the special ones are written back in the fixed spelling
            // used in their branch.
            auto is = [&name](const QString& aName) { return name.compare(aName, Qt::CaseInsensitive) == 0; };
            // The port is filled in only when no iWebChannelPortQuery was appended. Otherwise the
            // parameter falls through to the last branch and keeps the value it came with.
            if (is(kChannelSettings) && iWebChannelPortQuery.isEmpty()) {
                const QString portValue = QStringLiteral("port:%1").arg(port);
                RD_DEBUG(QStringLiteral("client port url, param name %1. value %2").arg(name, portValue));
                pairs.append({kChannelSettings, portValue});
            } else if (is(QStringLiteral("dcp"))) {
                // A new number on each call makes the address differ from the one loaded before,
                // so a cached copy of the page does not match it.
                const QString number = QString::number(RandomNumber());
                RD_DEBUG(QStringLiteral("prevent caching on url, param name %1. value %2").arg(name, number));
                pairs.append({QStringLiteral("dcp"), number});
            } else if (is(QStringLiteral("locale"))) {
                RD_DEBUG(QStringLiteral("locale value on url, param name %1. value %2").arg(name, locale));
                pairs.append({QStringLiteral("locale"), locale});
            } else if (is(kLogLevelToRemove)) {
                RD_DEBUG(QStringLiteral("ignoring loglevel in url"));
            } else if (is(QStringLiteral("deviceid"))) {
                RD_DEBUG(QStringLiteral("muid value on url, param name %1. value %2").arg(name, QString()));
                // The name is kept and its value emptied, whatever the page's URL carried.
                pairs.append({QStringLiteral("deviceid"), QString()});
            } else {
                RD_DEBUG(QStringLiteral("other values on url, param name %1. value %2").arg(name, value));
                pairs.append({name, value});
            }
        }
        UrlQueryManager::AddQueryParameters(result, pairs);
    }
    RD_DEBUG(QStringLiteral("adjusted url for all paramters %1").arg(result.toString()));
    return result.toString();
}

// Keeps the facts for a later report. The OpenGL text has its own setter, so the two can be saved
// in either order without overwriting each other.
void CaretakerManager::SaveGraphicsDetails(quint32 aVendorId, quint32 aDeviceId, const QString& aCard,
                                           const QString& aSoftwareVersion)
{
    iGraphicsDetails.vendorId = aVendorId;
    iGraphicsDetails.deviceId = aDeviceId;
    iGraphicsDetails.card = aCard;
    iGraphicsDetails.softwareVersion = aSoftwareVersion;
}

void CaretakerManager::SaveOpenGLDetails(const QString& aDescription)
{
    iGraphicsDetails.openGL = aDescription;
}

// Replaces the whole word of bits; nothing is merged with the value reported before.
void CaretakerManager::ReportedLastRunningState(int aState)
{
    iReportedLastAppState = aState;
}

void CaretakerManager::AddApplicationRunningState(ReportedLastAppState)
{
    // The word keeps its value: the running-state text tells what the
    // program reported last, not each phase it passed.
}

void CaretakerManager::RemoveApplicationRunningState(ReportedLastAppState)
{
}

// Builds the text from the bits of iReportedLastAppState. With AppStartingUp and AppDaOpened set
// the list is "|starting up|DaOpened" and the closing bar follows; with no known bit set the
// result is empty, without the leading words.
QString CaretakerManager::LastApplicationRunningState() const
{
    QString texts;
    for (const RunningStateText& entry : kRunningStateTexts) {
        if (iReportedLastAppState & entry.bit)
            texts += QLatin1String(entry.text);
    }
    if (texts.isEmpty())
        return texts;
    return QStringLiteral("Last application runnning state %1|").arg(texts);
}

void CaretakerManager::ReportSystemDetails()
{
    RD_TRACE(QStringLiteral("Enter."));
    const char* label = "CaretakerManager::ReportSystemDetails";
    const QString collecting = QStringLiteral("reporting the system details");
    QString logged;
    iPreferences.GetKeyValue(QStringLiteral("Environment"), QStringLiteral("LoggedSystemDetails"), logged);
    if (!IniFile::ToBool(logged)) {
        // The mark is stored before the collection starts, so the next call already takes the path
        // below, even while the tools of this one are still running.
        iPreferences.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("LoggedSystemDetails"),
                                 QStringLiteral("true"));
        RD_TRACE_AS(label, collecting);
        SystemConfig::ReportSystemDetails();
        return;
    }
    // Collected before: the tools start all the same, and each tool's own
    // process looks whether its log is there and makes it only when it is
    // missing. A look at the Logs folder from this thread would wait as
    // long as a stalled home does, so the details are said to be collected
    // again once a process says its log has gone (once for the report),
    // the process of an earlier report's tool that still runs included.
    const QPointer<CaretakerManager> self(this);
    // The callback may come after this manager is destroyed. The QPointer is null by then and
    // nothing is logged; the label is a string literal, so its captured pointer stays valid for
    // the whole run.
    SystemConfig::ReportSystemDetails([self, label, collecting] {
        if (self)
            RD_TRACE_AS(label, collecting);
    });
}

// Both reports take Qt's diagnostics from the Logs folder, which may not
// answer (a network home): a process of the program's reads them and then
// removes the scripts, and the report is logged once they are read (or
// their wait has passed), with the facts as they were at the call.
void CaretakerManager::ReportGraphicsError(GraphicsCardError aKind)
{
    ReportSystemDetails();
    const GraphicsDetails g = iGraphicsDetails;
    const QString state = LastApplicationRunningState();
    // The lambda captures copies and not the manager, so a later SaveGraphicsDetails does not
    // alter a report under way, and the report can still be written once the manager is gone.
    const auto report = [aKind, g, state](const SystemConfig::ReportDiagnostics& aDiagnostics) {
        const char* label = "CaretakerManager::ReportGraphicsError";
        const QString extra = ExtraData(aDiagnostics);
        // The ids are turned into strings so that all values fit one arg call, which takes strings
        // only and does not search the inserted texts for markers.
        const QString vendor = QString::number(g.vendorId);
        const QString device = QString::number(g.deviceId);
        // There is no default branch: a kind not listed here writes no report, though the
        // diagnostics are read all the same.
        switch (aKind) {
        case AngleOpenGL:
            RD_WARNING_AS(label, QStringLiteral("User is using Angle opengl, graphics vendor id %1, device id  %2, card %3, "
                                                "software version %4, opengl version %5 application state %6 \n\rextra "
                                                "data\n\r%7")
                                     .arg(vendor, device, g.card, g.softwareVersion, g.openGL, state, extra));
            break;
        case SoftwareOpenGL:
            RD_WARNING_AS(label, QStringLiteral("User is using software opengl, graphics vendor id %1, device id %2, card "
                                                "%3, software version %4, opengl version %5 application state %6 \n\rextra "
                                                "data\n\r%7")
                                     .arg(vendor, device, g.card, g.softwareVersion, g.openGL, state, extra));
            break;
        case GraphicsCrash:
            // Unlike the captured facts, the crash log is fetched when the report is written,
            // after the diagnostics have been read.
            RD_ERROR_AS(label, 0x020000BE, ErrorExtras::TwoHex(g.vendorId, g.deviceId),
                        QStringLiteral("Application has crashed, graphics vendor %1, device %2, card %3, software "
                                       "version %4 opengl version %5 application state %6 \n\r crash data \n\r%7 "
                                       "\n\rextra data\n\r%8")
                            .arg(vendor, device, g.card, g.softwareVersion, g.openGL, state,
                                 SystemConfig::GetLastCrashLog(), extra));
            break;
        case QtDowngradeWarning:
            RD_WARNING_AS(label, QStringLiteral("User is downgrading to a Qt 5.3 version, graphics vendor %1, device %2, "
                                                "card %3, software version %4 opengl version %5 application state "
                                                "%6\n\rextra data\n\r%7")
                                     .arg(vendor, device, g.card, g.softwareVersion, g.openGL, state, extra));
            break;
        case NoOpenGL2:
            RD_ERROR_AS(label, 0x020000BF, ErrorExtras::TwoHex(g.vendorId, g.deviceId),
                        QStringLiteral("Graphis card does not support opengl 2.0, graphics vendor %1, device %2, card "
                                       "%3, software version %4 opengl version %5 application state %6\n\rextra "
                                       "data\n\r%7")
                            .arg(vendor, device, g.card, g.softwareVersion, g.openGL, state, extra));
            break;
        case QtDowngradeError:
            // The code is the one NoOpenGL2 uses, so only the message text tells these two reports
            // apart.
            RD_ERROR_AS(label, 0x020000BF, ErrorExtras::TwoHex(g.vendorId, g.deviceId),
                        QStringLiteral("User is downgrading to a Qt 5.3 version, graphics vendor %1, device %2, card "
                                       "%3, software version %4 opengl version %5 application state %6 \n\rextra "
                                       "data\n\r%7")
                            .arg(vendor, device, g.card, g.softwareVersion, g.openGL, state, extra));
            break;
        }
    };
    SystemConfig::ReadReportDiagnostics(SystemConfig::ScriptRemoval::AfterReading, report);
}

void CaretakerManager::ReportCrashError()
{
    RD_TRACE(QStringLiteral("Enter."));
    ReportSystemDetails();
    const GraphicsDetails g = iGraphicsDetails;
    const QString state = LastApplicationRunningState();
    // Works like ReportGraphicsError, but passes no extras with the code; the vendor and device
    // ids appear in the text alone.
    const auto report = [g, state](const SystemConfig::ReportDiagnostics& aDiagnostics) {
        RD_ERROR_AS("CaretakerManager::ReportCrashError", 0x0200005B, ErrorExtras::None(),
                    QStringLiteral("Application has crashed, graphics vendor %1, device %2, card %3, software version "
                                   "%4 opengl version %5  \n\r crash state %6  \n\r crash data \n\r%7 \n\rextra "
                                   "data\n\r%8")
                        .arg(QString::number(g.vendorId), QString::number(g.deviceId), g.card, g.softwareVersion,
                             g.openGL, state, SystemConfig::GetLastCrashLog(), ExtraData(aDiagnostics)));
    };
    SystemConfig::ReadReportDiagnostics(SystemConfig::ScriptRemoval::AfterReading, report);
}

void CaretakerManager::ReportCrash(bool, qint64 aState)
{
    // Only the low 32 bits are kept, so 0x100000005 becomes 5. A set top bit makes the number
    // negative, which does not matter to the bit tests in LastApplicationRunningState.
    iReportedLastAppState = qint32(quint32(quint64(aState) & 0xFFFFFFFFu));
    iCrashReportPending = true;
    if (iNetworkAccess) {
        CrashReportData();
        iCrashReportPending = false;
        return;
    }
    // A wait left from an earlier call is ended first, so that one timer at most is pending and
    // the field does not lose track of it.
    StopWaitForNetworkTimer();
    iWaitForNetworkTimer = RegisteredTimer::singleShot(iTimings.waitForNetworkMs, this, SLOT(onTimerWaitForNetwork()));
}

bool CaretakerManager::CrashReportData() const
{
    RD_TRACE(QStringLiteral("Enter."));
    return false;
}

void CaretakerManager::SetCrashReportData()
{
    RD_TRACE(QStringLiteral("Enter."));
}

// Repeats the wait until iNetworkAccess exists; there is no limit on the number of rounds.
void CaretakerManager::onTimerWaitForNetwork()
{
    RD_TRACE(QStringLiteral("Enter."));
    // The timer that has just fired is released before the field takes the next one.
    StopWaitForNetworkTimer();
    if (iNetworkAccess) {
        CrashReportData();
        iCrashReportPending = false;
        return;
    }
    iWaitForNetworkTimer = RegisteredTimer::singleShot(iTimings.waitForNetworkMs, this, SLOT(onTimerWaitForNetwork()));
}

void CaretakerManager::StopWaitForNetworkTimer()
{
    if (!iWaitForNetworkTimer)
        return;
    RD_DEBUG(QStringLiteral("Stopping timer"));
    iWaitForNetworkTimer->stop();
    RegisteredTimer::CleanupTimer(iWaitForNetworkTimer, this);
    // With the field cleared, a second call returns at once instead of stopping a timer already
    // handed to CleanupTimer.
    iWaitForNetworkTimer = nullptr;
}
