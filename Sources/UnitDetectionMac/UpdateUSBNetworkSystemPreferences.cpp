/*
 * Starts the helper program with administrator rights so that it can set up a network interface.
 * updateSystemPreferences finds the command in a small table, then launchHelperTool locates the
 * program, prepares a temporary folder and calls runAsRoot, which turns the runner's outcome into
 * a status. Status 0 stands for a granted start, and the other codes travel back unchanged to the
 * caller. The detector given to updateSystemPreferences receives the log lines.
 */
#include "UpdateUSBNetworkSystemPreferences.h"

#include "AdminRunner.h"
#include "NetworkConfiguration.h"
#include "NetworkDetector.h"
#include "UserTempFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <limits>

const char* const UpdateUSBNetworkSystemPreferences::kHelperName = "VorlixNetworkReporter";
const char* const UpdateUSBNetworkSystemPreferences::kHelperIdentifier = "com.vorlix.VorlixNetworkReporter";

namespace {

QString& ToolFolder()
{
    // One value shared by all instances and built on first use, so it can be set before any
    // instance exists; while empty, getToolPath uses the application's own folder.
    static QString folder;
    return folder;
}

const QString kCommandKey = QString::fromLatin1(UpdateUSBNetworkSystemPreferences::kHelperIdentifier) + QStringLiteral(".command");

} // namespace

UpdateUSBNetworkSystemPreferences::UpdateUSBNetworkSystemPreferences()
    : iDetector(nullptr)
{
    QVariantMap command;
    // Must match the value that updateSystemPreferences puts in its request, because findCommand
    // compares the two.
    command.insert(QStringLiteral("commandName"), QStringLiteral("system.privilege.admin"));
    command.insert(QStringLiteral("rightName"),
                   QString::fromLatin1(kHelperIdentifier) + QStringLiteral(".UpdateSystemPreferences"));
    command.insert(QStringLiteral("rightDefaultRule"), QStringLiteral("default"));
    command.insert(QStringLiteral("rightDescriptionKey"), QStringLiteral("SetupNetworkInferface"));
    command.insert(QStringLiteral("userData"), QString());
    iCommands.append(command);
}

void UpdateUSBNetworkSystemPreferences::SetToolFolder(const QString& aFolder)
{
    ToolFolder() = aFolder;
}

int UpdateUSBNetworkSystemPreferences::updateSystemPreferences(const QString& aBSDName, NetworkDetector* aNetworkDetector)
{
    static const char* const kTag = "UpdateUSBNetworkSystemPreferences::updateSystemPreferences";
    // Set before the first log line, which would otherwise be dropped. The pointer is not owned
    // and must stay valid for as long as this object logs.
    iDetector = aNetworkDetector;
    logMessage(kTag, QStringLiteral("Creating new SC Set"));
    QVariantMap request;
    request.insert(kCommandKey, QStringLiteral("system.privilege.admin"));
    const QString bundleIdentifier = QCoreApplication::applicationName();
    const unsigned int index = findCommand(request);
    // The range check comes first, so the "not found" index never reaches the list. With the
    // single table entry, the request above yields index 0.
    if (index >= unsigned(iCommands.size()) || iCommands[int(index)].value(QStringLiteral("commandName")).toString().isEmpty())
        return 0;
    logMessage(kTag, QStringLiteral("Authorization command %1").arg(iCommands[int(index)].value(QStringLiteral("commandName")).toString()));
    // Asking for the right and starting the program are one step here: the
    // administrator runner asks when it starts the program.
    return launchHelperTool(bundleIdentifier, QString::fromLatin1(kHelperName), aBSDName);
}

unsigned int UpdateUSBNetworkSystemPreferences::findCommand(const QVariantMap& aRequest) const
{
    // The largest unsigned value serves as "not found", as it lies beyond any index the list can
    // have.
    const unsigned int none = std::numeric_limits<unsigned int>::max();
    const auto it = aRequest.find(kCommandKey);
    if (it == aRequest.end())
        return none;
    const QString name = it.value().toString();
    for (int i = 0; i < iCommands.size(); ++i) {
        if (iCommands[i].value(QStringLiteral("commandName")).toString().compare(name, Qt::CaseInsensitive) == 0)
            return unsigned(i);
    }
    return none;
}

int UpdateUSBNetworkSystemPreferences::launchHelperTool(const QString& aBundleIdentifier, const QString& aProgramName,
                                                        const QString& aBSDName)
{
    static const char* const kTag = "launchHelperTool";
    const QString path = getToolPath(aBundleIdentifier, aProgramName);
    // getToolPath returns a null string for a program it does not accept, so nothing is started
    // and no folder is made in that case.
    if (path.isNull()) {
        // A missing helper is a failure, not a success.
        logErrorMessage(kLaunchErrorCode, kTag, QStringLiteral(" Helper tool not found: %1").arg(aProgramName));
        return kStatusToolNotFound;
    }
    logMessage(kTag, path);
    // The result is not used: a folder that can't be created is logged, and the helper is started
    // all the same.
    createTmpFolder();
    const int status = runAsRoot(path, aBSDName);
    if (status == 0) {
        logMessage(kTag, QStringLiteral("launchHelperTool Helper tool launched successfully"));
        return 0;
    }
    // A refusal is an ordinary answer, so it goes to the plain log and not the error log; the
    // caller still gets the exact code.
    if (status == kStatusCanceled || status == kStatusDenied) {
        logMessage(kTag, QStringLiteral("User cancelled Authorization"));
        return status;
    }
    logErrorMessage(kLaunchErrorCode, kTag, QStringLiteral(" Helper tool failed to launched %1").arg(status));
    return status;
}

QString UpdateUSBNetworkSystemPreferences::getToolPath(const QString&, const QString& aProgramName) const
{
    const QString folder = ToolFolder().isEmpty() ? QCoreApplication::applicationDirPath() : ToolFolder();
    // With folder "/opt/app/bin/../tools" and program "helper" this gives "/opt/app/tools/helper",
    // so the check below and the later start use the same cleaned path.
    const QString path = QDir::cleanPath(QDir(folder).absoluteFilePath(aProgramName));
    return Platform::AdminRunner::IsFixedProgram(path) ? path : QString();
}

QString UpdateUSBNetworkSystemPreferences::createTmpFolder()
{
    static const char* const kTag = "createTmpFolder";
    const QString name = QStringLiteral("RovantaDizidov");
    const QString path = UserTempFolder::PathFor(name);
    logMessage(kTag, QStringLiteral(" creating temp folder %1").arg(path));
    QString error;
    const QString created = UserTempFolder::Create(name, &error);
    // An empty result means failure, with the reason in error; it is returned to the caller as it
    // is.
    if (created.isEmpty())
        logMessage(kTag, QStringLiteral("failed to create the temp folder: %1").arg(error));
    else
        logMessage(kTag, QStringLiteral(" created temp folder %1").arg(created));
    return created;
}

int UpdateUSBNetworkSystemPreferences::runAsRoot(const QString& aProgramPath, const QString& aBSDName)
{
    // Checked here as well because updateSystemPreferences can be called directly, and the name
    // becomes an argument of a program with administrator rights. A bad name returns before a
    // runner is created.
    if (!Platform::NetworkConfiguration::IsValidInterfaceName(aBSDName))
        return kStatusLaunchFailed;
    const auto runner = Platform::AdminRunner::Create();
    // The option and the name are separate list items, so the name is not joined into a command
    // string.
    const Platform::AdminRunner::Result result = runner->Start(aProgramPath, { QStringLiteral("--bsdname"), aBSDName });
    switch (result.outcome) {
    case Platform::AdminRunner::Outcome::Granted:
        return 0;
    case Platform::AdminRunner::Outcome::Cancelled:
        return kStatusCanceled;
    case Platform::AdminRunner::Outcome::Refused:
        return kStatusDenied;
    // Shares the denied status, so launchHelperTool logs it like a cancellation; the line written
    // here keeps the actual reason.
    case Platform::AdminRunner::Outcome::NoAgent:
        // Nobody could be asked: the rights were not given.
        logMessage("runAsRoot", result.errorText);
        return kStatusDenied;
    case Platform::AdminRunner::Outcome::Failed:
        // Leaves the switch for the shared ending, which logs the runner's error text and returns
        // the launch failure status.
        break;
    }
    logMessage("runAsRoot", result.errorText);
    return kStatusLaunchFailed;
}

void UpdateUSBNetworkSystemPreferences::logMessage(const char* aTag, const QString& aMessage) const
{
    // Without a detector the line is dropped, so logging never stops the work. The tag is passed
    // on its own and also put before the text.
    if (iDetector)
        iDetector->logMessage(aTag, QString::fromLatin1(aTag) + aMessage);
}

void UpdateUSBNetworkSystemPreferences::logErrorMessage(unsigned int aCode, const char* aTag, const QString& aMessage) const
{
    if (iDetector)
        iDetector->logErrorMessage(aCode, aTag, QString::fromLatin1(aTag) + aMessage);
}
