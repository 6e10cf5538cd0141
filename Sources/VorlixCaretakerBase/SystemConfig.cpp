/*
 * Answers where the program's files live and what system it runs on, and runs the tools behind the
 * system report. The static functions work on one shared instance, made on first use, which holds
 * the folders, the test path, the timings and the report tools. SetDesktopFolders has to run
 * before the path functions give useful results; a test path, once set, takes the place of most of
 * those folders. For a report, ReportSystemDetails starts tools that write logs into the Logs
 * folder, and ReadReportDiagnostics later reads and filters those logs.
 */
#include "SystemConfig.h"

#include "ChildProcess.h"
#include "FileInfoMac.h"
#include "HookedSingleton.h"
#include "IniFile.h"
#include "Log.h"
#include "ReportTools.h"
#include "SingletonHook.h"
#include "SystemFacts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QThread>

#include <memory>

namespace {

const char kInstanceName[] = "SystemConfig";
const char kLoginItemProgram[] = "VorlixCaretakerLoginMac";

// The label of every line the system report logs.
const char kReportLabel[] = "ReportSystemDetails";

// Starts a report tool, its standard output going to the output file. The
// program and its arguments are passed as a list: nothing of the paths is
// ever read by a shell.
void StartReportTool(ReportTools* aTools, const QString& aProgram, const QStringList& aArguments,
                     const QString& aOutput, int aBoundMs, const std::function<void()>& aMissing)
{
    RD_DEBUG_AS(kReportLabel,
                QStringLiteral("args are %1").arg((QStringList(aProgram) + aArguments).join(QLatin1Char(' '))));
    // The display report command may be empty, which leaves no program to start; the attempt is
    // still logged above.
    if (aProgram.isEmpty())
        return;
    if (!aTools->Start(aProgram, aArguments, aOutput, aBoundMs, aMissing))
        RD_DEBUG_AS(kReportLabel, QStringLiteral("%1 still runs for %2").arg(aProgram, aOutput));
}

} // namespace

std::atomic<SystemConfig*> SystemConfig::sInstance{nullptr};

SystemConfig::SystemConfig() = default;

SystemConfig::~SystemConfig()
{
    // Null when no report was ever started or read, in which case the delete does nothing.
    delete iReportTools;
}

void SystemConfig::Delete()
{
    // The pointer is taken and nulled in one atomic step, so a second call finds null and cannot
    // delete the object twice.
    delete sInstance.exchange(nullptr);
}

SystemConfig* SystemConfig::GetInstance()
{
    return HookedSingleton::Resolve(sInstance, kInstanceName, nullptr,
                                    [](SingletonHook*) { return new SystemConfig; });
}

void SystemConfig::SetDesktopFolders(const QString& aUserDataPath, const QString& aDocumentsPath,
                                     const QString& aCachePath, const QString& aPersonalPath)
{
    // The folders are stored as given. The test path is a separate field consulted only when a
    // path is read, so the two setters may be called in either order.
    SystemConfig* config = GetInstance();
    config->iUserDataPath = aUserDataPath;
    config->iDocumentsPath = aDocumentsPath;
    config->iCachePath = aCachePath;
    config->iPersonalPath = aPersonalPath;
}

void SystemConfig::SetTestPath(const QString& aPath)
{
    // Blanks around the path and one closing separator are dropped: " /tmp/t/ " is stored as
    // "/tmp/t". An empty result means that no test path is in force.
    QString path = QDir::toNativeSeparators(aPath.trimmed());
    if (path.endsWith(QDir::separator()))
        path.chop(1);
    GetInstance()->iTestPath = path;
}

const QString& SystemConfig::GetTestPath()
{
    return GetInstance()->iTestPath;
}

QString SystemConfig::GetPath(const QString& aFolder, const char* aName)
{
    // With the test path "/tmp/t", a null name gives "/tmp/t" itself and "cache" gives
    // "/tmp/t/cache". Documents, pictures and music pass the same name and so share one folder
    // there. Without a test path the given folder comes back unchanged.
    const QString& testPath = GetInstance()->iTestPath;
    RD_TRACE(QStringLiteral("The test path is %1").arg(testPath));
    if (testPath.isEmpty())
        return aFolder;
    if (aName)
        return QDir::toNativeSeparators(QDir(testPath).filePath(QString::fromUtf8(aName)));
    return QDir::toNativeSeparators(testPath);
}

QString SystemConfig::GetUserDataPath()
{
    return GetPath(GetInstance()->iUserDataPath, nullptr);
}

QString SystemConfig::GetUserDocumentsPath()
{
    return GetPath(GetInstance()->iDocumentsPath, "Documents");
}

QString SystemConfig::GetPicturesPath()
{
    return GetPath(GetInstance()->iPicturesPath, "Documents");
}

QString SystemConfig::GetMusicPath()
{
    return GetPath(GetInstance()->iMusicPath, "Documents");
}

QString SystemConfig::GetUserCachePath()
{
    return GetPath(GetInstance()->iCachePath, "cache");
}

QString SystemConfig::GetApplicationPath()
{
    QString path = QCoreApplication::applicationDirPath();
    // Only a program folder named "MacOS" is a bundle's: its parent, the
    // Contents folder, is the application path. "MacOS" elsewhere in the
    // path (a user or folder name) is left alone.
    static const QString kMacOS = QStringLiteral("MacOS");
    // The size comparison comes first because a path that is just "MacOS" has no character before
    // the name to look at. "/X.app/Contents/MacOS" becomes "/X.app/Contents/", closing slash
    // included, while "/opt/MyMacOS" stays whole.
    if (path.endsWith(kMacOS)
        && (path.size() == kMacOS.size() || path.at(path.size() - kMacOS.size() - 1) == QLatin1Char('/'))) {
        path.chop(kMacOS.size());
    }
    return QDir::toNativeSeparators(path);
}

QString SystemConfig::GetInstalledApplicationPath()
{
    return QStringLiteral(RD_INSTALLED_CONTENTS);
}

QString SystemConfig::GetResourcesPath()
{
    // The first argument can be empty because GetPath uses it only when no test path is set, which
    // is ruled out here.
    if (!GetInstance()->iTestPath.isEmpty())
        return GetPath(QString(), "Resources");
    const QString path = QDir(GetApplicationPath()).filePath(QStringLiteral("Resources"));
    RD_DEBUG(QStringLiteral("resource path is %1").arg(path));
    return path;
}

QString SystemConfig::GetPluginsPath()
{
    return QDir(GetApplicationPath()).filePath(QStringLiteral("PlugIns"));
}

QString SystemConfig::GetPluginPath(const QString& aName)
{
    // The name "Foo" gives "libFoo.so" in the PlugIns folder. The test path has no effect on this,
    // unlike on the resources.
    return QDir(GetPluginsPath()).filePath(QStringLiteral("lib") + aName + QStringLiteral(".so"));
}

QString SystemConfig::GetApplicationIniPath()
{
    return QDir(GetResourcesPath()).filePath(QStringLiteral("application.ini"));
}

QString SystemConfig::GetPrefsIniPath()
{
    return QDir(GetUserDataPath()).filePath(QStringLiteral("prefs.ini"));
}

QString SystemConfig::GetConfigurationFileName()
{
    return QDir(GetUserDataPath()).filePath(QStringLiteral("Configuration.xml"));
}

QString SystemConfig::GetDownloadUrlsXMLPath()
{
    return QDir(GetUserCachePath()).filePath(QStringLiteral("downloadUrls.xml"));
}

QString SystemConfig::GetUsersUpdatePath()
{
    const QString userData = GetUserDataPath();
    const QString path = QDir(userData).filePath(QStringLiteral("Updates"));
    // mkdir makes a single level, so the user data folder has to exist already (see
    // CreateUserProfile). The path is returned even when creation fails; callers cannot take the
    // folder for granted.
    if (!QFileInfo::exists(path) && !QDir(userData).mkdir(QStringLiteral("Updates"))) {
        RD_WARNING(QStringLiteral("failed to create folder %1").arg(path));
    }
    return path;
}

QString SystemConfig::GetUsersDownloadsPath()
{
    // Built on the personal folder directly, so a test path does not redirect downloads. A failed
    // mkdir goes unreported and the path is returned all the same.
    const QString personal = GetInstance()->iPersonalPath;
    const QString path = QDir::toNativeSeparators(QDir(personal).filePath(QStringLiteral("Downloads")));
    if (!QFileInfo::exists(path))
        QDir(personal).mkdir(QStringLiteral("Downloads"));
    return path;
}

QString SystemConfig::GetUserLocalePath(const QString& aLocale, bool aInUserDataFolder, bool aWithExtension,
                                        bool aCore)
{
    // For the locale "de" with the extension, the name ends in "_de.qm"; the prefix depends on
    // aCore. Outside the user data folder the bare name is returned, for the caller to place.
    QString name = (aCore ? QStringLiteral("VorlixCaretaker_") : QStringLiteral("WebViewShell_")) + aLocale;
    if (aWithExtension)
        name += QStringLiteral(".qm");
    if (aInUserDataFolder)
        name = QDir(GetUserDataPath()).filePath(name);
    return name;
}

QString SystemConfig::LogsPath()
{
    return QDir(GetUserDataPath()).filePath(QStringLiteral("Logs"));
}

bool SystemConfig::CreateFolder(const QString& aPath)
{
    if (aPath.isEmpty())
        return false;
    // Made absolute so that the walk below climbs towards the root and does not run out of a
    // relative path.
    QDir absolute(aPath);
    absolute.makeAbsolute();
    const QString target = absolute.path();

    // Walk up to the nearest existing entry.
    QString existing = target;
    while (!QFileInfo::exists(existing)) {
        // At the root the parent equals the path itself; stopping there keeps the loop from
        // running for ever.
        const QString parent = QFileInfo(existing).dir().path();
        if (parent.isEmpty() || parent == existing)
            return false;
        existing = parent;
    }
    // A file where the folder should be is no folder: report the failure.
    if (existing == target)
        return QFileInfo(target).isDir();
    // The nearest existing entry is a file, so no folder can be made beneath it.
    if (!QFileInfo(existing).isDir())
        return false;

    // Skips the existing part and its slash: for "/home/u/a/b" with "/home/u" present, skip is 7 +
    // 1 = 8 and "a/b" is created. The root already ends in its slash, so there skip is 1.
    const int skip = existing.size() + (existing == QLatin1String("/") ? 0 : 1);
    return QDir(existing).mkpath(target.mid(skip));
}

bool SystemConfig::CreateUserProfile()
{
    return CreateFolder(GetUserDataPath());
}

QString SystemConfig::ApplicationShortName()
{
    return QStringLiteral("CK");
}

bool SystemConfig::FileIsCacheFile(const QString& aFileName)
{
    // Exactly ^(content|response)[0-9]+(\.md5x?)?$: a looser rule would let
    // the cache delete a user's file that merely begins like one of its own.
    int at = 0;
    // The start position is the length of the matched word, 7 or 8, so the digit scan begins right
    // after it.
    if (aFileName.startsWith(QLatin1String("content")))
        at = 7;
    else if (aFileName.startsWith(QLatin1String("response")))
        at = 8;
    else
        return false;
    const int digits = at;
    // Compared against '0' to '9' rather than with isDigit(), which would also accept digits of
    // other scripts.
    while (at < aFileName.size() && aFileName.at(at) >= QLatin1Char('0') && aFileName.at(at) <= QLatin1Char('9'))
        ++at;
    if (at == digits)
        return false;
    // "content12" and "response3.md5x" pass; "content" fails for want of a digit and
    // "response3.txt" for its ending.
    const QStringRef suffix = aFileName.midRef(at);
    return suffix.isEmpty() || suffix == QLatin1String(".md5") || suffix == QLatin1String(".md5x");
}

QString SystemConfig::WStringToQString(const std::wstring& aText)
{
    return QString::fromStdWString(aText);
}

std::wstring SystemConfig::QStringToWString(const QString& aText)
{
    return aText.toStdWString();
}

QString SystemConfig::StringToQString(const std::string& aText)
{
    // The length is passed along, so the text does not end at a zero byte inside it.
    // QStringToString also uses UTF-8, so valid text survives the round trip.
    return QString::fromUtf8(aText.data(), int(aText.size()));
}

std::string SystemConfig::QStringToString(const QString& aText)
{
    return aText.toStdString();
}

// The arguments are ignored and nothing is stored, here and in the function below.
void SystemConfig::SetStringInCurrentUser(const QString&, const QString&, bool)
{
}

void SystemConfig::SetDWORDInCurrentUser(const QString&, const QString&, int)
{
}

// --- facts, start at log-in, system reports -----------------------------------

QString SystemConfig::UserAgent()
{
    QString version;
    // Without an application object, or with no version set on it, the text ends in "/3.0".
    if (QCoreApplication::instance())
        version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral("3.0");
    return QStringLiteral("VorlixCK/%1").arg(version);
}

void SystemConfig::GetSystemInfo(QString& aOs, QString& aVersion, QString& aArchitecture)
{
    const std::shared_ptr<Platform::SystemFacts> facts = Platform::SystemFacts::Create();
    aOs = QStringLiteral("MacOSX");

    // Codes 6 to 11 stand for 10.4 to 10.9, so 7 gives "10.5". For other codes the major and minor
    // numbers are asked for and joined, such as 10 and 15 to "10.15".
    switch (facts->GetLegacyVersionCode()) {
    case 6: aVersion = QStringLiteral("10.4"); break;
    case 7: aVersion = QStringLiteral("10.5"); break;
    case 8: aVersion = QStringLiteral("10.6"); break;
    case 9: aVersion = QStringLiteral("10.7"); break;
    case 10: aVersion = QStringLiteral("10.8"); break;
    case 11: aVersion = QStringLiteral("10.9"); break;
    default: {
        const QPair<int, int> version = FileInfoMac::GetOSVersion();
        aVersion = QStringLiteral("%1.%2").arg(version.first).arg(version.second);
        break;
    }
    }

    aArchitecture = QStringLiteral("intel");
    Platform::SystemFacts::UnameFields fields;
    // A machine of "x86_64" gives "intel_x86_64"; when uname fails the result is "intel_i386".
    if (facts->GetUname(fields))
        aArchitecture += QLatin1Char('_') + fields.machine;
    else
        aArchitecture += QStringLiteral("_i386");
}

bool SystemConfig::IsUserLoggedIn()
{
    RD_TRACE_AS("IsUserLoggedIn", QStringLiteral("Enter."));
    IniFile prefs(GetPrefsIniPath());
    QString value;
    // ToBool runs only when the key was found, so a missing group or key counts as logged out. The
    // preferences are opened anew for each call, with no answer cached.
    const bool loggedIn = prefs.GetKeyValue(QStringLiteral("User"), QStringLiteral("LoggedIn"), value)
        && IniFile::ToBool(value);
    RD_DEBUG_AS("IsUserLoggedIn", QStringLiteral("User is logged in %1").arg(loggedIn ? 1 : 0));
    return loggedIn;
}

void SystemConfig::SetTimings(const Timings& aTimings)
{
    GetInstance()->iTimings = aTimings;
}

void SystemConfig::SetSystemStartAtBoot(bool aOn, const QString&, const QString&)
{
    // Only the switch is passed on, as the single argument "enable" or "disable"; the two texts
    // are ignored.
    const QStringList arguments(aOn ? QStringLiteral("enable") : QStringLiteral("disable"));
    const QString program = GetResourcesPath() + QLatin1Char('/') + QLatin1String(kLoginItemProgram);
    // Blocks until the log-in item program ends, but not for ever: one that
    // hangs would hold up the caller (the main thread). Its outcome is not
    // read. It does not outlive the program either.
    ChildProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    // A program that cannot be started ends the call without a warning, and the caller gets no
    // result either way.
    if (!process.waitForStarted())
        return;
    const int waitMs = GetInstance()->iTimings.loginItemWaitMs;
    if (!process.waitForFinished(waitMs)) {
        RD_WARNING(QStringLiteral("%1 did not end within %2 ms; stopped").arg(program).arg(waitMs));
        process.kill();
        // kill() only asks for the end; this second wait collects the stopped process before the
        // object is destroyed. It is bounded too, by Qt's default of 30 seconds.
        process.waitForFinished();
    }
}

void SystemConfig::ReportSystemDetails(std::function<void()> aMissing)
{
    const char* label = kReportLabel;
    RD_TRACE_AS(label, QStringLiteral("Enter."));
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        RD_DEBUG_AS(label, QStringLiteral("no application object: no report tools"));
        return;
    }
    // The tools end with the thread that starts them: the application's.
    if (QThread::currentThread() != application->thread()) {
        // Queues the same call on the application's thread and returns at once, before any tool
        // has started. The callback is captured by value, since the caller may be gone by then,
        // and it too is used from that thread.
        QMetaObject::invokeMethod(
            application, [aMissing] { ReportSystemDetails(aMissing); }, Qt::QueuedConnection);
        return;
    }
    SystemConfig* config = GetInstance();
    // Made on first use and only past the thread check, here and in ReadReportDiagnostics, so the
    // object is created on the application's thread.
    if (!config->iReportTools)
        config->iReportTools = new ReportTools;
    const int boundMs = config->iTimings.reportToolMs;
    const QString programFolder = QCoreApplication::applicationDirPath();
    const QDir logs(LogsPath());

    // Whether a log is there is asked by its tool's own process, as every
    // other call on the Logs folder (a stalled home would hold this thread).
    // The caller hears of it once for the report, from whichever process
    // says first that its log is missing.
    std::function<void()> missing;
    if (aMissing) {
        // Both tools get a copy of missing, but the copies share this one slot, so whichever calls
        // first uses up the callback for both. With no callback given, missing stays empty.
        auto once = std::make_shared<std::function<void()>>(std::move(aMissing));
        missing = [once] {
            if (!*once)
                return;
            // Moved out and cleared before the call, so a callback that leads back here finds the
            // slot empty and is not run again.
            const std::function<void()> call = std::move(*once);
            *once = nullptr;
            call();
        };
    }
    QString output = logs.filePath(QStringLiteral("qtdiag.log"));
    RD_DEBUG_AS(label, QStringLiteral("output path is %1").arg(output));
    const QString tool = QDir(programFolder).filePath(QStringLiteral("qtdiag"));
    RD_DEBUG_AS(label, QStringLiteral("program path is %1").arg(tool));
    StartReportTool(config->iReportTools, tool, QStringList(), output, boundMs, missing);

    output = logs.filePath(QStringLiteral("graphics.log"));
    QStringList command = Platform::SystemFacts::Create()->GetDisplayReportCommand();
    // The first entry is the program and the rest its arguments. takeFirst() must not run on an
    // empty list, hence the check; StartReportTool then skips the empty program.
    const QString program = command.isEmpty() ? QString() : command.takeFirst();
    StartReportTool(config->iReportTools, program, command, output, boundMs, missing);
}

int SystemConfig::RunningReportTools()
{
    // Asking for the count does not create the tools object; without one, nothing runs and the
    // answer is 0.
    const ReportTools* tools = GetInstance()->iReportTools;
    return tools ? tools->Running() : 0;
}

void SystemConfig::EndReportTools(int aWaitMs)
{
    if (ReportTools* tools = GetInstance()->iReportTools)
        tools->EndAll(aWaitMs);
}

void SystemConfig::ReadReportDiagnostics(ScriptRemoval aRemoval, std::function<void(const ReportDiagnostics&)> aDone)
{
    const char* label = "ReadReportDiagnostics";
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        RD_DEBUG_AS(label, QStringLiteral("no application object: the Logs folder's files are not read"));
        ReportDiagnostics nothing;
        nothing.dxDialog = GetDxDialogData();
        // In this case the callback runs before the function returns, with both log texts empty.
        if (aDone)
            aDone(nothing);
        return;
    }
    // The reads end with the thread that starts them: the application's.
    if (QThread::currentThread() != application->thread()) {
        QMetaObject::invokeMethod(
            application, [aRemoval, aDone] { ReadReportDiagnostics(aRemoval, aDone); }, Qt::QueuedConnection);
        return;
    }
    SystemConfig* config = GetInstance();
    if (!config->iReportTools)
        config->iReportTools = new ReportTools;
    const QDir logs(LogsPath());
    using Step = ReportFilesProcess::Step;
    QVector<Step> steps;
    const auto removeScripts = [&steps, &logs] {
        for (const char* name : {"qtdiag.sh", "graphics.sh"})
            steps.append({Step::Remove, logs.filePath(QLatin1String(name))});
    };
    if (aRemoval == ScriptRemoval::BeforeReading)
        removeScripts();
    // Remembers where the reads begin, since the answers are looked up by step position. With
    // removal first, the scripts take steps 0 and 1 and the logs 2 and 3; otherwise the logs are 0
    // and 1. Keep the two reads adjacent and in this order.
    const int qtDiag = steps.size();
    steps.append({Step::Read, logs.filePath(QStringLiteral("qtdiag.log"))});
    steps.append({Step::Read, logs.filePath(QStringLiteral("graphics.log"))});
    if (aRemoval == ScriptRemoval::AfterReading)
        removeScripts();
    // A file not read (missing, not opened, not answered in time) gives
    // empty text, as the readers' own missing file does.
    const auto done = [aDone, qtDiag](const QVector<ReportFilesProcess::Answer>& aAnswers) {
        ReportDiagnostics diagnostics;
        diagnostics.dxDialog = GetDxDialogData();
        diagnostics.qtDialog = QtDialogDataOf(aAnswers.at(qtDiag).content);
        diagnostics.systemProfiler = SystemProfilerDataOf(aAnswers.at(qtDiag + 1).content);
        if (aDone)
            aDone(diagnostics);
    };
    config->iReportTools->ReadFiles(steps, config->iTimings.reportReadMs, done);
}

bool SystemConfig::SystemDetailsExist()
{
    const QDir logs(LogsPath());
    // Tests only that both logs are present; a tool may still be writing to one of them. The check
    // touches the Logs folder on the calling thread.
    return QFileInfo::exists(logs.filePath(QStringLiteral("qtdiag.log")))
        && QFileInfo::exists(logs.filePath(QStringLiteral("graphics.log")));
}

void SystemConfig::RemoveShFiles()
{
    const QDir logs(LogsPath());
    // The same two names as in ReadReportDiagnostics, but removed directly on the calling thread.
    // A failed removal is ignored.
    for (const char* name : {"qtdiag.sh", "graphics.sh"}) {
        const QString path = logs.filePath(QLatin1String(name));
        if (QFileInfo::exists(path))
            QFile::remove(path);
    }
}

QString SystemConfig::GetQtDialogData()
{
    QFile file(QDir(LogsPath()).filePath(QStringLiteral("qtdiag.log")));
    // Reads on the calling thread; a log that cannot be opened gives empty text, the same as an
    // empty log.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QtDialogDataOf(file.readAll());
}

QString SystemConfig::QtDialogDataOf(const QByteArray& aQtDiagLog)
{
    static const char* const kKeep[] = {"Architecture", "Features", "Network", "Screens",
                                        "Platform capabilities", "Environment", "GPU"};
    static const char* const kDrop[] = {"Library info", "Standard paths", "File selectors", "Style hints",
                                        "Theme", "Fonts", "Palette", "Additional"};
    auto containsAny = [](const QString& aLine, const char* const* aFirst, const char* const* aLast) {
        for (auto it = aFirst; it != aLast; ++it) {
            if (aLine.contains(QLatin1String(*it)))
                return true;
        }
        return false;
    };

    QTextStream in(aQtDiagLog, QIODevice::ReadOnly);
    in.setCodec("UTF-8");
    QString result;
    // Starts as true so that lines before the first known heading are kept. A heading switches the
    // state for itself and the lines after it: "Fonts" drops text until a line containing, say,
    // "Screens" turns it on again.
    bool keep = true;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        // The names match anywhere in a line, with case counting. The keep list is asked first, so
        // a line holding names from both lists is kept.
        if (containsAny(line, std::begin(kKeep), std::end(kKeep)))
            keep = true;
        else if (containsAny(line, std::begin(kDrop), std::end(kDrop)))
            keep = false;
        if (keep)
            result += line + QStringLiteral("\r\n");
    }
    return result;
}

QString SystemConfig::GetQMacSystemProfilertData()
{
    QFile file(QDir(LogsPath()).filePath(QStringLiteral("graphics.log")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return SystemProfilerDataOf(file.readAll());
}

// The search for the zero byte is bounded by the array's size, so a log without one is taken
// whole.
QString SystemConfig::SystemProfilerDataOf(const QByteArray& aGraphicsLog)
{
    // Up to the first zero byte.
    return QString::fromUtf8(aGraphicsLog.constData(), int(qstrnlen(aGraphicsLog.constData(), uint(aGraphicsLog.size()))));
}

QString SystemConfig::GetDxDialogData()
{
    // No such data is gathered here, so the dxDialog field of the diagnostics stays empty.
    return QString();
}

QString SystemConfig::GetLastCrashLog()
{
    RD_TRACE_AS("GetLastCrashLog", QStringLiteral("Enter."));
    return QString();
}
