#pragma once

#include "ICaretakerInstance.h"
#include "VorlixCaretakerBaseExport.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <string>

class ReportTools;

// Where the system keeps its files, and facts about the running system.
//
// One object per process, registered as "SystemConfig" in the singleton hook
// so that the program, its libraries and its plug-ins share it; every
// operation is static.
//
// The application folder is laid out like a bundle:
//   <name>.app/Contents/MacOS/      the programs
//   <name>.app/Contents/PlugIns/    lib<Name>.so
//   <name>.app/Contents/Resources/  application.ini, helper programs
// The user folders are given by the program at start (SetDesktopFolders,
// from QStandardPaths). A test path, when set, moves every user-side file
// into one folder (and the resources folder to <test path>/Resources).
class VORLIXCARETAKERBASE_EXPORT SystemConfig : public ICaretakerInstance
{
public:
    ~SystemConfig() override;

    // Deletes the process's object and forgets it; called by the hook.
    void Delete() override;

    // The process's object: the one registered in the installed hook, or a
    // new one registered there.
    static SystemConfig* GetInstance();

    static void SetDesktopFolders(const QString& aUserDataPath, const QString& aDocumentsPath,
                                  const QString& aCachePath, const QString& aPersonalPath);
    // Trimmed, native separators, without one trailing separator.
    static void SetTestPath(const QString& aPath);
    static const QString& GetTestPath();
    // With a test path: the test path (joined with aName when given);
    // without: aFolder unchanged.
    static QString GetPath(const QString& aFolder, const char* aName);

    // --- folders and files -------------------------------------------------
    static QString GetUserDataPath();
    static QString GetUserDocumentsPath();
    static QString GetPicturesPath();
    static QString GetMusicPath();
    static QString GetUserCachePath();
    // The bundle's Contents folder (with a trailing separator) when the
    // program's folder is named "MacOS", else the program's folder.
    static QString GetApplicationPath();
    // The Contents folder of the installed application, where its package
    // puts it ("/opt/Vorlix/Applications/Vorlix Rovanta Dizidov.app/
    // Contents", without a trailing separator). Updates install there.
    static QString GetInstalledApplicationPath();
    static QString GetResourcesPath();
    static QString GetPluginsPath();
    // lib<aName>.so in the plug-ins folder.
    static QString GetPluginPath(const QString& aName);
    static QString GetApplicationIniPath();
    static QString GetPrefsIniPath();
    static QString GetConfigurationFileName();
    static QString GetDownloadUrlsXMLPath();
    // "Updates" in the user-data folder, created when missing.
    static QString GetUsersUpdatePath();
    // "Downloads" in the personal folder, created when missing.
    static QString GetUsersDownloadsPath();
    // "VorlixCaretaker_<locale>" (aCore) or "WebViewShell_<locale>", with
    // ".qm" when aWithExtension, in the user-data folder when asked.
    static QString GetUserLocalePath(const QString& aLocale, bool aInUserDataFolder,
                                     bool aWithExtension, bool aCore);
    // Creates the folder and its missing parents; true when it is a folder
    // afterwards.
    static bool CreateFolder(const QString& aPath);
    static bool CreateUserProfile();
    static QString ApplicationShortName();
    // The names of the download cache's files and nothing else: "content" or
    // "response", an item number, and no suffix, ".md5" or ".md5x"
    // (content12, response3.md5; not content7x, content1.tmp, Content1).
    // The cache's folder maintenance uses this one rule.
    static bool FileIsCacheFile(const QString& aFileName);

    static QString WStringToQString(const std::wstring& aText);
    static std::wstring QStringToWString(const QString& aText);
    static QString StringToQString(const std::string& aText);
    static std::string QStringToString(const QString& aText);
    // No per-user registry on this platform: both do nothing.
    static void SetStringInCurrentUser(const QString& aName, const QString& aValue, bool aFlag);
    static void SetDWORDInCurrentUser(const QString& aName, const QString& aValue, int aNumber);

    // --- facts, start at log-in, system reports -------------------------------
    // "VorlixCK/<application version>", "VorlixCK/3.0" without one.
    static QString UserAgent();
    // "MacOSX", the system version ("10.4".."10.9" from the old version
    // code, else "<major>.<minor>"), "intel_<machine>" ("intel_i386" when
    // uname fails).
    static void GetSystemInfo(QString& aOs, QString& aVersion, QString& aArchitecture);
    // [User] LoggedIn of the preferences is true.
    static bool IsUserLoggedIn();
    // Runs <resources>/VorlixCaretakerLoginMac with "enable" or "disable" and
    // waits for it, at most Timings::loginItemWaitMs; one that runs longer is
    // stopped, with a Warning line. Its outcome is not read.
    static void SetSystemStartAtBoot(bool aOn, const QString& aUnused1, const QString& aUnused2);

    // Waits of the operations above. The defaults are the production values;
    // tests set shorter ones.
    struct Timings
    {
        int loginItemWaitMs = 30000;
        int reportToolMs = 60000; // a report tool that runs longer is ended
        int reportReadMs = 10000; // an error report waits this long for the Logs folder's files
    };
    static void SetTimings(const Timings& aTimings);
    // Starts the two report tools (Qt's diagnostics from the program's own
    // folder, the display description) as processes whose output goes to
    // Logs/qtdiag.log and Logs/graphics.log, each only when its log is
    // missing (and its tool has not gone yet: running, or ended and still
    // inside a write). No shell is involved. Returns at once and makes no
    // call on the Logs folder: whether a log is there, the partial file and
    // its move into place are each tool's own process's (ReportTools). The
    // tools are the program's children: each is ended after
    // Timings::reportToolMs, and with the program. A log takes its name only
    // when its tool ended by itself; an ended tool leaves no log (its
    // partial file stays until the next run writes over it), so that the
    // next report makes it again. Every line it logs carries the label
    // "ReportSystemDetails". On the application's thread (a call from
    // another thread is passed there); without an application object
    // nothing starts.
    //
    // aMissing, when given, is called on the application's thread once for
    // this call, as soon as the first of its tools' processes says that its
    // log is missing and it starts its tool (see ReportTools::Start). For a
    // log whose tool of an earlier report has not gone, that tool's process
    // tells it (when it has said, or says, that the log is missing). Not
    // called at all when both logs are there, nor for a runner that cannot
    // start or one ended before it looked. Telling it makes no call on the
    // Logs folder either.
    static void ReportSystemDetails(std::function<void()> aMissing = {});
    // The report tools that have not gone yet, and the reads of
    // ReadReportDiagnostics that have not.
    static int RunningReportTools();
    // Ends the report tools that still run, and what they started (the
    // program's end); waits at most aWaitMs for them to go. The reads of
    // ReadReportDiagnostics that have not ended hand what they read so far
    // to their receivers first.
    static void EndReportTools(int aWaitMs = 200);
    // Both logs are there: each is a whole report (see ReportSystemDetails).
    static bool SystemDetailsExist();
    // Deletes Logs/qtdiag.sh and Logs/graphics.sh where they exist (left by
    // earlier versions, which ran the tools through scripts).
    static void RemoveShFiles();
    // The kept sections of Logs/qtdiag.log, each line ended by "\r\n".
    static QString GetQtDialogData();
    // The whole of Logs/graphics.log.
    static QString GetQMacSystemProfilertData();
    static QString GetDxDialogData();
    static QString GetLastCrashLog();
    // The three readers above block as long as the Logs folder takes to
    // answer (for ever on a home whose server went away): the program's
    // threads use ReadReportDiagnostics instead. What they make of a file's
    // bytes:
    static QString QtDialogDataOf(const QByteArray& aQtDiagLog);
    static QString SystemProfilerDataOf(const QByteArray& aGraphicsLog);

    // What the error reports take from the Logs folder: the texts of
    // GetDxDialogData, GetQtDialogData and GetQMacSystemProfilertData.
    struct ReportDiagnostics
    {
        QString dxDialog;
        QString qtDialog;
        QString systemProfiler;
    };
    // When ReadReportDiagnostics removes the scripts (RemoveShFiles).
    enum class ScriptRemoval
    {
        None,
        BeforeReading,
        AfterReading
    };
    // Reads Logs/qtdiag.log and Logs/graphics.log, and removes the scripts
    // as asked, in a process of the program's (ReportTools::ReadFiles), and
    // calls aDone on the application's thread with the texts, once: when
    // the files are read, or after Timings::reportReadMs with what was read
    // by then (a file not read gives empty text, as a missing one does),
    // or at the program's end (EndReportTools) with what was read by then.
    // Returns at once and makes no call on the Logs folder. A call from
    // another thread is passed to the application's thread; without an
    // application object nothing is read and aDone gets empty texts at once.
    static void ReadReportDiagnostics(ScriptRemoval aRemoval, std::function<void(const ReportDiagnostics&)> aDone);

    static std::atomic<SystemConfig*> sInstance;

private:
    SystemConfig();

    // The folder of the diagnostics: "Logs" in the user-data folder.
    static QString LogsPath();

    QString iTestPath;
    QString iUserDataPath;
    QString iDocumentsPath;
    QString iCachePath;
    QString iPicturesPath;
    QString iMusicPath;
    QString iPersonalPath;
    Timings iTimings;
    ReportTools* iReportTools = nullptr; // made with the first report, on the application's thread
};
