#include "MacInstaller.h"

#include "AdminRunner.h"
#include "EntryWriters.h"
#include "PkexecAdminRunner.h"
#include "StagedPackage.h"
#include "SystemConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

MacInstaller::MacInstaller(const Settings& aSettings)
    : iSettings(aSettings)
{
}

MacInstaller::~MacInstaller() = default;

QString MacInstaller::DefaultInstallerProgram()
{
    return QDir(SystemConfig::GetInstalledApplicationPath()).filePath(QStringLiteral("MacOS/PackageInstaller"));
}

namespace {
// The line before the package manager's own lines on the installer's error
// output (PackageInstallation::AccountHeading(): the installer's contract).
const QString kAccountHeading = QStringLiteral("The package manager's own lines:");

// A line of the package tools rather than a sentence of the installer's:
// apt's errors, warnings and notes ("E: ", "W: ", "N: "), debconf's, dpkg's
// and apt's lines that name their program ("dpkg: error ..."), apt's unmet
// dependencies (" <package> : Depends: ..."), and a line that quotes an apt
// or dpkg command for the user to run ("run 'dpkg --configure -a'").
const QRegularExpression kToolLine(
    QStringLiteral("^\\s*(?:[EWN]: |(?:debconf|dpkg(?:-[a-z]+)?|apt(?:-[a-z]+)?)(?:\\[\\d+\\])?: |\\S+ : [A-Z][A-Za-z-]*: )"
                   "|['\"`](?:sudo )?(?:apt|apt-get|dpkg) "));
} // namespace

MacInstaller::InstallerWords MacInstaller::ReadInstallerWords(const QString& aErrorOutput)
{
    InstallerWords words;
    QStringList sentences;
    bool account = false;
    for (const QString& line : aErrorOutput.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!account && trimmed == kAccountHeading)
            account = true;
        else if (account || kToolLine.match(line).hasMatch())
            words.toolLines << line;
        else
            sentences << line;
    }
    words.sentences = sentences.join(QLatin1Char('\n')).trimmed();
    // Blank lines around the account say nothing.
    while (!words.toolLines.isEmpty() && words.toolLines.first().trimmed().isEmpty())
        words.toolLines.removeFirst();
    while (!words.toolLines.isEmpty() && words.toolLines.last().trimmed().isEmpty())
        words.toolLines.removeLast();
    return words;
}

QString MacInstaller::OneLine(const QString& aText)
{
    static const QRegularExpression kBreaks(QStringLiteral("[ \\t]*[\\r\\n]+[ \\t]*"));
    QString text = aText.trimmed();
    return text.replace(kBreaks, QStringLiteral(" "));
}

bool MacInstaller::logMessage(const QString& aName, const QString& aMessage) const
{
    // One line: sentences the text has on lines of their own keep a space
    // between them.
    const QString line = aName + QLatin1Char('|') + OneLine(aMessage);
    if (iSettings.log) {
        iSettings.log(line);
        return true;
    }
    if (!iSystemLog) {
        SystemLogWriter::Settings log = iSettings.systemLog;
        if (!log.stop)
            log.stop = iSettings.stopRequested;
        iSystemLog = std::make_unique<SystemLogWriter>(log);
    }
    return iSystemLog->Send(line);
}

QString MacInstaller::PackageManagerLinesText(const QString& aUpdaterName)
{
    return QStringLiteral("The package manager's own lines are in the system log, under the names \"%1\" and "
                          "\"PackageInstaller\".")
        .arg(aUpdaterName);
}

QString MacInstaller::NotApprovedText()
{
    return QStringLiteral("An administrator's approval was not given, so the update was not installed. The installed "
                          "version of Rovanta Dizidov is unchanged.");
}

QString MacInstaller::NoAgentText()
{
    return QStringLiteral("No password prompt could be shown, because this session has no authentication agent (the "
                          "program that asks for an administrator's password), so the update was not installed. The "
                          "installed version of Rovanta Dizidov is unchanged.");
}

QString MacInstaller::NotCheckedPackageText(const QString& aPackagePath)
{
    return QStringLiteral("The package at %1 is not the package the program downloaded and checked, so nothing was "
                          "installed. The installed version of Rovanta Dizidov is unchanged.")
        .arg(aPackagePath);
}

bool MacInstaller::IsPreparedPackage(const QString& aPackagePath, const QString& aUpdatesFolder, QString& aReason)
{
    const QFileInfo package(aPackagePath);
    struct stat file;
    if (!package.isAbsolute() || lstat(QFile::encodeName(aPackagePath).constData(), &file) != 0 || !S_ISREG(file.st_mode)) {
        aReason = QStringLiteral("no installer package at %1").arg(aPackagePath);
        return false;
    }
    // The package's folder, the user's and nobody else's to write (the
    // package installer's own rule; on a home whose file system keeps no
    // access control lists, by its mode).
    const QString folder = package.absolutePath();
    const QString updates = QFileInfo(aUpdatesFolder).canonicalFilePath();
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat folderStat;
    const bool prepared = fd >= 0 && ::fstat(fd, &folderStat) == 0 && !updates.isEmpty()
        && QFileInfo(folder).canonicalPath() == updates && folderStat.st_uid == getuid()
        && Platform::EntryWriters::OthersWho(fd, folderStat, getuid(), Platform::EntryWriters::WithoutAcls::ModeAlone)
               .isEmpty();
    if (fd >= 0)
        ::close(fd);
    if (!prepared) {
        aReason = QStringLiteral("%1 is not an update prepared by the application").arg(aPackagePath);
        return false;
    }
    return true;
}

bool MacInstaller::runAsRoot(const QString& aPackagePath, const QString& aTranslatedMessage, QString& aOutput,
                             QString& aErrorDescription, const Status& aStatus)
{
    static const QString kName = QStringLiteral("MacInstaller::runIfConfigAsRoot");
    aOutput.clear();
    aErrorDescription.clear();
    iPackageManagerLines.clear();
    iPackageManagerLinesLogged = 0;
    iInstallerRan = false;
    if (!IsPreparedPackage(aPackagePath, iSettings.updatesFolder, aErrorDescription)) {
        logMessage(kName, aErrorDescription);
        return false;
    }
    const QString program = iSettings.installerProgram.isEmpty() ? DefaultInstallerProgram() : iSettings.installerProgram;
    // Declared before the copy: told once the copy is gone.
    const auto removed = qScopeGuard([this] {
        if (iSettings.stagedCopy)
            iSettings.stagedCopy(QString());
    });
    const std::function<bool()> stopping = iSettings.stopRequested;
    const auto ending = [this, &aErrorDescription] {
        aErrorDescription = QStringLiteral("the updater is ending: the installer was not started, and nothing was "
                                           "installed");
        logMessage(kName, aErrorDescription);
        return false;
    };
    // With the program's hash the copy's bytes decide; started by hand, the
    // package is judged by the installer's own rule before it is copied.
    const bool checked = !iSettings.packageSha256.isEmpty();
    const StagedPackage staged(aPackagePath,
                               iSettings.stagingFolders.isEmpty() ? StagedPackage::DefaultCandidates()
                                                                  : iSettings.stagingFolders,
                               iSettings.stagingNames,
                               checked ? StagedPackage::Source::AsIs : StagedPackage::Source::CallersOwn,
                               StagedPackage::Watch{iSettings.stagedCopy, stopping});
    if (!staged.IsReady()) {
        logMessage(kName, staged.ErrorText());
        if (staged.Stopped())
            return ending();
        aErrorDescription = staged.ErrorText();
        return false;
    }
    // The installer watches its input: the runner closes it on a stop.
    QStringList arguments{QStringLiteral("--watch-input")};
    if (checked) {
        if (staged.Sha256() != iSettings.packageSha256) {
            // Before any password prompt: nothing is run.
            logMessage(kName, QStringLiteral("the copy of \"%1\" has the SHA-256 %2, not %3, the one the program checked")
                                  .arg(aPackagePath, QString::fromLatin1(staged.Sha256()),
                                       QString::fromLatin1(iSettings.packageSha256)));
            aErrorDescription = NotCheckedPackageText(aPackagePath);
            logMessage(kName, aErrorDescription);
            return false;
        }
        arguments << QStringLiteral("--sha256=") + QString::fromLatin1(iSettings.packageSha256);
    }
    arguments << staged.Path();
    // Nothing is started once the updater is ending: no password prompt.
    if (stopping && stopping())
        return ending();
    if (iSettings.installerStarting)
        iSettings.installerStarting(staged.Path());
    logMessage(kName, QStringLiteral("running \"%1\" with \"%2\", the copy of \"%3\"")
                          .arg(program, arguments.join(QStringLiteral("\" \"")), aPackagePath));
    const std::shared_ptr<Platform::AdminRunner> runner =
        iSettings.runner ? iSettings.runner() : std::make_shared<Platform::PkexecAdminRunner>(-1);
    runner->SetLineHandler([this, &aStatus](const QString& aLine) {
        logMessage(kName, QStringLiteral("the installer says: %1").arg(aLine));
        if (aStatus)
            aStatus(aLine);
    });
    // A stop closes the installer's input: one that has not begun ends.
    runner->SetStopCheck(stopping);
    const Platform::AdminRunner::Result result = runner->Run(program, arguments);
    runner->SetLineHandler(Platform::AdminRunner::LineHandler());
    runner->SetStopCheck(Platform::AdminRunner::StopCheck());
    // The stop ended pkexec while it asked for the approval: nothing ran.
    if (result.stopped)
        return ending();
    iInstallerRan = result.outcome == Platform::AdminRunner::Outcome::Granted;
    switch (result.outcome) {
    case Platform::AdminRunner::Outcome::Granted: {
        if (result.exitCode == 0 && result.signal == 0) {
            aOutput = QString::fromLocal8Bit(result.output);
            return true;
        }
        // The installer's own sentences, also when a stop ended it, naming
        // the user's package rather than the copy; the package manager's
        // lines go to the log.
        const InstallerWords words
            = ReadInstallerWords(QString::fromLocal8Bit(result.errorOutput).replace(staged.Path(), aPackagePath));
        iPackageManagerLines = words.toolLines;
        for (const QString& line : words.toolLines) {
            if (logMessage(kName, QStringLiteral("the package manager says: %1").arg(line)))
                ++iPackageManagerLinesLogged;
        }
        aErrorDescription = words.sentences;
        if (aErrorDescription.isEmpty())
            aErrorDescription = result.signal != 0
                ? QStringLiteral("the installer was ended by signal %1").arg(result.signal)
                : QStringLiteral("the installer ended with status %1").arg(result.exitCode);
        // Where they are, only when they are all there.
        if (!words.toolLines.isEmpty() && iPackageManagerLinesLogged == words.toolLines.size())
            aErrorDescription
                += QLatin1Char('\n') + PackageManagerLinesText(QString::fromUtf8(iSettings.systemLog.tag));
        break;
    }
    case Platform::AdminRunner::Outcome::Cancelled:
        aErrorDescription = aTranslatedMessage;
        break;
    case Platform::AdminRunner::Outcome::Refused:
        // pkexec's own words (not authorised, a wrong password) go to the
        // log only.
        logMessage(kName, QStringLiteral("the administrator's approval was not given: %1").arg(result.errorText));
        aErrorDescription = NotApprovedText();
        break;
    case Platform::AdminRunner::Outcome::NoAgent:
        logMessage(kName, QStringLiteral("no authentication agent could ask: %1").arg(result.errorText));
        aErrorDescription = NoAgentText();
        break;
    case Platform::AdminRunner::Outcome::Failed:
        // Run from a build folder, the installed application may be missing.
        aErrorDescription = Platform::AdminRunner::IsFixedProgram(program)
            ? result.errorText
            : QStringLiteral("Rovanta Dizidov is not installed (there is no %1): updates install into the installed "
                             "application. Install its package first.")
                  .arg(program);
        break;
    }
    logMessage(kName, aErrorDescription);
    return false;
}

int MacInstaller::launchInstaller(const QString& aPackagePath, const QString& aTranslatedMessage, QString& aErrorDescription,
                                  const Status& aStatus)
{
    static const QString kName = QStringLiteral("MacInstaller::launchInstaller");
    QString output;
    if (runAsRoot(aPackagePath, aTranslatedMessage, output, aErrorDescription, aStatus)) {
        logMessage(kName, QStringLiteral("Authorization granted"));
        return 0;
    }
    logMessage(kName, aTranslatedMessage);
    return kInstallFailed;
}
