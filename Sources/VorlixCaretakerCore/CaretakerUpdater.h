#pragma once

#include "VorlixCaretakerCoreExport.h"

#include <QObject>
#include <QString>

#include <functional>

namespace RVL_GLOBALS
{
// The operating-system names the update description and the feed check use.
extern VORLIXCARETAKERCORE_EXPORT const char* const gMacOXS;   // "MacOSX"
extern VORLIXCARETAKERCORE_EXPORT const char* const gWindowOS; // "Windows"
}

// The application-update description: which newer version of this program
// fits the running machine, and where its installer is.
//
// Parse reads the "update" elements of the description (the content of the
// feed item "table:latestclient"), keeps the newest fitting critical, beta
// and regular update and chooses one of them. An installer is offered only
// from an http or https URL without user information whose host is the
// maker's (RVL_GLOBALS::gLoginItemDomain or a sub-domain of it: the scheme
// becomes https) or this computer ("localhost", 127.0.0.1 or ::1: the
// scheme is kept); the installer later runs with administrator rights.
//
// The machine's facts come from SystemConfig::GetSystemInfo unless
// SetSystemInfoSource gives others (tests; the base library always answers
// "MacOSX").
//
// Main thread only. The core manager owns each instance (as its child).
class VORLIXCARETAKERCORE_EXPORT CaretakerUpdater : public QObject
{
    Q_OBJECT

public:
    // Fills the operating-system name, its release (major.minor) and the
    // system details ("intel_<architecture>").
    using SystemInfoSource = std::function<void(QString& aOs, QString& aVersion, QString& aDetails)>;

    CaretakerUpdater(const QString& aLocale, const QString& aCurrentVersion, bool aSimulateLowerOS,
                     QObject* aParent);
    ~CaretakerUpdater() override;

    void Stop();
    void Clear();
    void Parse(const QString& aDescription);

    // True when aLatest counts as newer than aCurrent: more dotted fields is
    // newer at once, otherwise the first differing field decides (a field
    // that is not a number reads as 0).
    static bool IsLatestVersionNewer(const QString& aCurrent, const QString& aLatest);
    static bool AreVersionsEqual(const QString& aFirst, const QString& aSecond);

    void SetIsComplete();
    bool IsComplete() const;
    void SetBetaUser(bool aBetaUser);
    bool IsUpdateAvailable() const;
    bool IsCriticalUpdate() const;
    bool IsBetaUpdate() const;
    bool IsRegularUpdate() const;
    bool IsVersionBeta() const;
    const QString& GetInstallerURL() const;
    const QString& GetLatestVersion() const;
    const QString& GetCurrentVersion() const;
    void CurrentVersion(const QString& aVersion);

    // Replaces where the machine's facts come from; an empty function
    // restores SystemConfig::GetSystemInfo.
    void SetSystemInfoSource(SystemInfoSource aSource);

    // The installer URL as offered: https on the maker's hosts, unchanged on
    // this computer's; empty when the URL must not be offered.
    static QString OfferedInstallerUrl(const QString& aUrl);

private:
    struct Pick
    {
        QString version = QStringLiteral("1.0.0.0");
        QString url;
        bool available = false;
        bool beta = false;
        bool critical = false;
    };

    void ResetDeploymentTarget(const QString& aMinimum, QString& aMachineRelease, QString& aDeployment);
    void Compete(Pick& aPick, const QString& aVersion, const QString& aUrl, bool aBeta, bool aCritical);

    QString iLocale;
    QString iCurrentVersion;
    QString iInstallerURL;
    QString iLatestVersion;
    bool iCritical = false;
    bool iBeta = false;
    bool iUpdateAvailable = false;
    bool iBetaUser = false;
    bool iComplete = false;
    bool iRunningVersionIsBeta = false;
    bool iSimulateLowerOS = false;
    SystemInfoSource iSystemInfo;
};
