#pragma once

#include "UnitDetectionMacExport.h"

#include <QString>
#include <QVariantMap>
#include <QVector>

class NetworkDetector;

// One start of the privileged settings program "VorlixNetworkReporter" for a
// network interface, with administrator rights, through the administrator
// runner (the user may be asked for an administrator password; the call
// blocks while asked, never for the program).
//
// The program is looked up at a fixed place: the folder of the running
// program (the application folder's MacOS), or the folder a test sets with
// SetToolFolder. It gets exactly two arguments, "--bsdname" and the
// interface name. Before it starts, the per-user temporary folder
// "RovantaDizidov-<uid>" (mode 0700) is made.
class UNITDETECTIONMAC_EXPORT UpdateUSBNetworkSystemPreferences
{
public:
    static const char* const kHelperName;        // "VorlixNetworkReporter"
    static const char* const kHelperIdentifier;  // reverse-domain identifier of the helper
    static const unsigned int kLaunchErrorCode = 0x07000028;
    // Statuses besides 0 (started).
    static const int kStatusToolNotFound = -43;
    static const int kStatusDenied = -60005;
    static const int kStatusCanceled = -60006;
    static const int kStatusLaunchFailed = -60008;

    UpdateUSBNetworkSystemPreferences();

    // Where the helper program is looked up; an empty text restores the
    // folder of the running program.
    static void SetToolFolder(const QString& aFolder);

    // 0 when the program was started; otherwise one of the statuses above.
    int updateSystemPreferences(const QString& aBSDName, NetworkDetector* aNetworkDetector);
    // The index of the command that the request names, or the largest
    // unsigned value when none.
    unsigned int findCommand(const QVariantMap& aRequest) const;
    int launchHelperTool(const QString& aBundleIdentifier, const QString& aProgramName, const QString& aBSDName);
    // The helper's path, or a null text when it is not there.
    QString getToolPath(const QString& aBundleIdentifier, const QString& aProgramName) const;
    // The per-user temporary folder; its path, or an empty text.
    QString createTmpFolder();
    int runAsRoot(const QString& aProgramPath, const QString& aBSDName);
    void logMessage(const char* aTag, const QString& aMessage) const;
    void logErrorMessage(unsigned int aCode, const char* aTag, const QString& aMessage) const;

    const QVector<QVariantMap>& Commands() const { return iCommands; }

private:
    QVector<QVariantMap> iCommands;
    NetworkDetector* iDetector;
};
