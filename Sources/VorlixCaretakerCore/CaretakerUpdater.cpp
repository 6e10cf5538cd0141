/*
 * Decides from an XML list of releases whether a newer version can be offered and where its
 * installer lies. Parse does the work: it skips entries that do not fit the machine, lets the rest
 * compete as critical, beta or regular, chooses one winner and publishes it only if
 * OfferedInstallerUrl accepts its address. The queries read the members that Parse leaves behind,
 * so the current version, the beta-user mark and any system info source must be set before it
 * runs. Completion is separate: Parse clears it and SetIsComplete sets it.
 */
#include "CaretakerUpdater.h"

#include "BoundedXmlReader.h"
#include "Log.h"
#include "SecureStorageFactory.h"
#include "SystemConfig.h"

#include <QStringList>
#include <QUrl>
#include <QXmlStreamReader>

const char* const RVL_GLOBALS::gMacOXS = "MacOSX";
const char* const RVL_GLOBALS::gWindowOS = "Windows";

namespace
{
// Built from the two pointers above, which are constant-initialised and therefore ready whenever
// this file's dynamic initialisation runs.
const QString kMacOS = QString::fromLatin1(RVL_GLOBALS::gMacOXS);
const QString kWindows = QString::fromLatin1(RVL_GLOBALS::gWindowOS);

// A dotted field as a number; a field that is not a number reads as 0.
int Field(const QString& aText)
{
    bool ok = false;
    // toInt also fails on a number too large for an int, so a field such as 3000000000 counts as
    // 0.
    const int value = aText.toInt(&ok);
    return ok ? value : 0;
}

QString Flag(bool aValue)
{
    return aValue ? QStringLiteral("1") : QStringLiteral("0");
}
} // namespace

CaretakerUpdater::CaretakerUpdater(const QString& aLocale, const QString& aCurrentVersion, bool aSimulateLowerOS,
                                   QObject* aParent)
    : QObject(aParent)
    , iLocale(aLocale)
    , iCurrentVersion(aCurrentVersion)
    , iSimulateLowerOS(aSimulateLowerOS)
{
}

CaretakerUpdater::~CaretakerUpdater()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void CaretakerUpdater::Stop()
{
}

void CaretakerUpdater::Clear()
{
    iCritical = false;
    iBeta = false;
    iUpdateAvailable = false;
    iBetaUser = false;
    iComplete = false;
    iCurrentVersion = QStringLiteral("1.0.0.0");
    RD_DEBUG(QStringLiteral("critical %1, beta %2, update available %3, beta user %4, complete %5, current version %6")
                 .arg(Flag(iCritical), Flag(iBeta), Flag(iUpdateAvailable), Flag(iBetaUser), Flag(iComplete),
                      iCurrentVersion));
}

void CaretakerUpdater::SetSystemInfoSource(SystemInfoSource aSource)
{
    iSystemInfo = std::move(aSource);
}

bool CaretakerUpdater::IsLatestVersionNewer(const QString& aCurrent, const QString& aLatest)
{
    RD_DEBUG(QStringLiteral("the current version %1, latest version %2").arg(aCurrent, aLatest));
    bool newer = false;
    if (aCurrent != aLatest) {
        const QStringList current = aCurrent.split(QLatin1Char('.'));
        const QStringList latest = aLatest.split(QLatin1Char('.'));
        // More fields count as newer before any number is compared, so 1.2.0 is newer than 1.2.
        // The other branch then has at least as many current fields as latest ones, which keeps
        // current.at(i) in range.
        if (latest.size() > current.size()) {
            newer = true;
        } else {
            for (int i = 0; i < latest.size(); ++i) {
                const int a = Field(current.at(i));
                const int b = Field(latest.at(i));
                // The first differing field decides, as a number: from 4.9.9 to 4.10.0 the second
                // fields give 10 > 9, so the result is newer, where a text comparison would say
                // the opposite.
                if (a != b) {
                    newer = b > a;
                    break;
                }
            }
        }
    }
    RD_DEBUG(QStringLiteral("the latest version is newer  %1").arg(Flag(newer)));
    return newer;
}

bool CaretakerUpdater::AreVersionsEqual(const QString& aFirst, const QString& aSecond)
{
    // Compares the text, not the numbers: 1.02 and 1.2 are not equal here, yet
    // IsLatestVersionNewer finds neither newer than the other.
    return aFirst == aSecond;
}

void CaretakerUpdater::SetIsComplete()
{
    // Must come after Parse, which sets the mark back to false.
    iComplete = true;
}

bool CaretakerUpdater::IsComplete() const
{
    RD_DEBUG(QStringLiteral("IsComplete: %1").arg(Flag(iComplete)));
    return iComplete;
}

void CaretakerUpdater::SetBetaUser(bool aBetaUser)
{
    // Parse reads this while it collects entries, so a change takes effect only with the next
    // Parse.
    iBetaUser = aBetaUser;
}

bool CaretakerUpdater::IsUpdateAvailable() const
{
    RD_DEBUG(QStringLiteral("update available %1").arg(Flag(iUpdateAvailable)));
    return iUpdateAvailable;
}

bool CaretakerUpdater::IsCriticalUpdate() const
{
    // iCritical alone is not enough: Parse sets it before it checks the installer address and may
    // still offer nothing. With an update available, exactly one of the critical, beta and regular
    // queries is true.
    const bool critical = iUpdateAvailable && iCritical;
    RD_DEBUG(QStringLiteral("critical update %1").arg(Flag(critical)));
    return critical;
}

bool CaretakerUpdater::IsBetaUpdate() const
{
    const bool beta = iUpdateAvailable && iBeta && !iCritical;
    RD_TRACE(QStringLiteral("beta update %1").arg(Flag(beta)));
    return beta;
}

bool CaretakerUpdater::IsRegularUpdate() const
{
    const bool regular = iUpdateAvailable && !iBeta && !iCritical;
    RD_DEBUG(QStringLiteral("regular update %1").arg(Flag(regular)));
    return regular;
}

bool CaretakerUpdater::IsVersionBeta() const
{
    RD_TRACE(QStringLiteral("running version is beta %1").arg(Flag(iRunningVersionIsBeta)));
    return iRunningVersionIsBeta;
}

const QString& CaretakerUpdater::GetInstallerURL() const
{
    return iInstallerURL;
}

const QString& CaretakerUpdater::GetLatestVersion() const
{
    return iUpdateAvailable ? iLatestVersion : iCurrentVersion;
}

const QString& CaretakerUpdater::GetCurrentVersion() const
{
    return iCurrentVersion;
}

void CaretakerUpdater::CurrentVersion(const QString& aVersion)
{
    iCurrentVersion = aVersion;
}

QString CaretakerUpdater::OfferedInstallerUrl(const QString& aUrl)
{
    QUrl url(aUrl, QUrl::TolerantMode);
    if (!url.isValid() || !url.userInfo().isEmpty())
        return QString();
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return QString();
    const QString host = url.host().toLower();
    const QString domain = QString::fromLatin1(RVL_GLOBALS::gLoginItemDomain).toLower();
    // The leading dot limits the match to true subdomains: for a domain example.com,
    // dl.example.com passes and notexample.com does not. A match is always handed out as https,
    // even if the list said http.
    if (host == domain || host.endsWith(QLatin1Char('.') + domain)) {
        url.setScheme(QStringLiteral("https"));
        return url.toString();
    }
    if (host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1"))
        return url.toString();
    return QString();
}

void CaretakerUpdater::ResetDeploymentTarget(const QString& aMinimum, QString& aMachineRelease, QString& aDeployment)
{
    // Set before the field check, so an early return still leaves the minimum as deployment and
    // the machine's release unchanged.
    aDeployment = aMinimum;
    const QStringList minimum = aMinimum.split(QLatin1Char('.'));
    const QStringList machine = aMachineRelease.split(QLatin1Char('.'));
    if (minimum.size() != 2 || machine.size() != 2)
        return;
    const int minMajor = Field(minimum.at(0));
    const int minMinor = Field(minimum.at(1));
    const int major = Field(machine.at(0));
    const int minor = Field(machine.at(1));
    RD_DEBUG(QStringLiteral("minimum OS version: %1.%2 current OS %3.%4").arg(minMajor).arg(minMinor).arg(major).arg(minor));
    // A machine at or above the minimum is rewritten to the minimum so that the text search in
    // Parse finds it. With minimum 10.10, release 10.15 becomes 10.10 and matches; 10.9 stays,
    // since 9 < 10, and is not found in 10.10.
    if (major > minMajor || (major == minMajor && minor >= minMinor)) {
        aMachineRelease = aMinimum;
        aDeployment = aMinimum;
        RD_DEBUG(QStringLiteral("updating os version: %1 and deployment %2").arg(aMachineRelease, aDeployment));
    }
}

void CaretakerUpdater::Compete(Pick& aPick, const QString& aVersion, const QString& aUrl, bool aBeta, bool aCritical)
{
    // Keeps the highest version seen in this class. On equal versions the earlier entry stays, and
    // an entry without a version cannot replace anything.
    if (!IsLatestVersionNewer(aPick.version, aVersion))
        return;
    aPick.version = aVersion;
    aPick.url = aUrl;
    aPick.beta = aBeta;
    aPick.critical = aCritical;
    aPick.available = IsLatestVersionNewer(iCurrentVersion, aVersion);
}

void CaretakerUpdater::Parse(const QString& aDescription)
{
    iUpdateAvailable = false;
    iInstallerURL.clear();
    iLatestVersion = iCurrentVersion;
    iCritical = false;
    iBeta = false;
    iComplete = false;
    iRunningVersionIsBeta = false;
    if (aDescription.isEmpty())
        return;

    QString name;
    QString release;
    QString details;
    if (iSystemInfo)
        iSystemInfo(name, release, details);
    else
        SystemConfig::GetSystemInfo(name, release, details);
    if (iSimulateLowerOS && name == kWindows) {
        const QStringList fields = release.split(QLatin1Char('.'));
        if (fields.size() == 2) {
            const int major = Field(fields.at(0));
            const int minor = Field(fields.at(1));
            // 5.9 lies below the default minimum of 6.1, so an entry with neither deployment nor
            // mindeploy no longer fits. Release 6.0 is left alone.
            if (major == 10 || (major == 6 && minor > 0)) {
                RD_DEBUG(QStringLiteral("reseting OS Version from:%1 to special version %2").arg(release, QStringLiteral("5.9")));
                release = QStringLiteral("5.9");
            }
        }
    }
    RD_DEBUG(QStringLiteral("OS Name:%1, OS Version:%2, Details:%3\nContent:%4").arg(name, release, details, aDescription));

    QString macRelease = QStringLiteral("10.10");
    QString windowsRelease = QStringLiteral("6.1");
    QString architecture;
    if (name == kMacOS && details.contains(QLatin1Char('_'))) {
        // Splits at the first underscore: a_b_c gives details a and architecture b_c. The entry's
        // detail is compared with the first part, its mackernel with the second.
        const int underscore = details.indexOf(QLatin1Char('_'));
        architecture = details.mid(underscore + 1);
        details = details.left(underscore);
        RD_DEBUG(QStringLiteral("Mac Kernel :%1, system details:%2").arg(architecture, details));
    }

    Pick regular;
    Pick critical;
    Pick beta;
    BoundedXmlReader reader(aDescription);
    // A document refused before reading starts at its end, in error: the
    // first turn takes the error road.
    do {
        reader.readNext();
        if (reader.hasError()) {
            // An error anywhere discards the whole list: the picks are local, so matches found
            // earlier are not offered.
            RD_ERROR(0x020000AA, ErrorExtras::None(), QStringLiteral("Error:%1").arg(reader.errorString()));
            return;
        }
        if (!reader.isStartElement() || reader.name() != QLatin1String("update"))
            continue;

        // ResetDeploymentTarget may have lowered the release for the entry before, so it is
        // restored for each one. Otherwise, on a 10.15 machine, an entry lowered to 10.10 would
        // make a following entry with deployment 10.15 fail to match.
        if (name == kMacOS)
            macRelease = release;
        else if (name == kWindows)
            windowsRelease = release;
        const QXmlStreamAttributes attributes = reader.attributes();
        const QString detail = attributes.value(QLatin1String("detail")).toString();
        const QString os = attributes.value(QLatin1String("os")).toString();
        QString deployment = attributes.value(QLatin1String("deployment")).toString();
        const QString minDeploy = attributes.value(QLatin1String("mindeploy")).toString();
        const QString kernel = attributes.value(QLatin1String("mackernel")).toString();
        RD_DEBUG(QStringLiteral("system details:%1, OS name:%2, deployment:%3 kernel:%4").arg(detail, os, deployment, kernel));

        if (os != name || detail != details) {
            RD_DEBUG(QStringLiteral("os names do not match:%1:%2 or system details do not match:%3:%4")
                         .arg(os, name, detail, details));
            continue;
        }
        if (deployment.isEmpty()) {
            if (os == kMacOS)
                ResetDeploymentTarget(minDeploy.isEmpty() ? QStringLiteral("10.10") : minDeploy, macRelease, deployment);
            else if (os == kWindows)
                ResetDeploymentTarget(minDeploy.isEmpty() ? QStringLiteral("6.1") : minDeploy, windowsRelease, deployment);
            RD_DEBUG(QStringLiteral("xml deployment version: %1 mac version being updated: %2").arg(deployment, macRelease));
        }
        if (name == kMacOS) {
            // A text search rather than a comparison, so one deployment attribute can name several
            // releases.
            if (!deployment.contains(macRelease, Qt::CaseInsensitive)) {
                RD_DEBUG(QStringLiteral("deployment versions do not match:%1:%2").arg(deployment, macRelease));
                continue;
            }
            if (!kernel.isEmpty() && kernel != architecture) {
                RD_DEBUG(QStringLiteral("kernal versions do not match:%1:%2").arg(kernel, architecture));
                continue;
            }
        } else if (name == kWindows) {
            if (!deployment.contains(windowsRelease, Qt::CaseInsensitive)) {
                RD_DEBUG(QStringLiteral("deployment version not in deployment update:%1:%2").arg(deployment, windowsRelease));
                continue;
            }
        }

        const QString version = attributes.value(QLatin1String("version")).toString();
        const QString url = attributes.value(QLatin1String("url")).toString();
        const bool isCritical = attributes.value(QLatin1String("critical")) == QLatin1String("true");
        const bool isBeta = attributes.value(QLatin1String("beta")) == QLatin1String("true");
        // Critical is tested first, so an entry marked both critical and beta competes as critical
        // and reaches users who are not beta users too.
        if (isCritical) {
            Compete(critical, version, url, isBeta, true);
            RD_DEBUG(QStringLiteral("Critical update available:%1").arg(Flag(critical.available)));
        } else if (isBeta) {
            if (iBetaUser) {
                Compete(beta, version, url, true, false);
                RD_TRACE(QStringLiteral("beta update available:%1").arg(Flag(beta.available)));
            }
            // Checked for all users, so IsVersionBeta also works for someone who runs a beta
            // without being marked as a beta user.
            if (version == iCurrentVersion)
                iRunningVersionIsBeta = true;
        } else {
            Compete(regular, version, url, false, false);
            RD_DEBUG(QStringLiteral("regular update available:%1").arg(Flag(regular.available)));
        }
        RD_DEBUG(QStringLiteral("update found for OS %1 mac version %2 windows version %3 deployment target %4")
                     .arg(os, macRelease, windowsRelease, deployment));
    } while (!reader.atEnd());

    if (Log::IsOn(LoggerDefs::Debug)) {
        for (const auto& [kind, pick] : {std::make_pair("critical", &critical), std::make_pair("beta", &beta),
                                         std::make_pair("regular", &regular)}) {
            RD_DEBUG(QStringLiteral("%1 version %2 available %3 url %4")
                         .arg(QLatin1String(kind), pick->version, Flag(pick->available), pick->url));
        }
    }

    const Pick* chosen = nullptr;
    if (critical.available) {
        chosen = &critical;
        iCritical = true;
    } else if (beta.available) {
        if (regular.available && !IsLatestVersionNewer(regular.version, beta.version)) {
            chosen = &regular;
        } else {
            chosen = &beta;
            iBeta = true;
        }
    } else if (regular.available) {
        chosen = &regular;
    }
    RD_DEBUG(QStringLiteral("update available:%1").arg(Flag(chosen && chosen->available)));
    if (!chosen || !chosen->available)
        return;

    // Only the winner's address is checked, and a refusal does not fall back to another pick. The
    // members for an offer are set after this point, so a refused one leaves iUpdateAvailable
    // false and the installer URL empty.
    const QString offered = OfferedInstallerUrl(chosen->url);
    if (offered.isEmpty()) {
        RD_WARNING(QStringLiteral("the installer of version %1 is not on a host of the maker: no update is offered")
                       .arg(chosen->version));
        return;
    }
    iUpdateAvailable = true;
    iInstallerURL = offered;
    iLatestVersion = chosen->version;
    RD_DEBUG(QStringLiteral("url:%1 for version:%2").arg(iInstallerURL, iLatestVersion));
}
