/*
 * Runs the updater from its arguments to its exit code. Run() first sets up the singleton hook,
 * the folders and the log, in that order, then fills the gaps in the factory from the environment
 * and hands it to the window with the package path. The event loop's result becomes the return
 * value. Teardown goes the other way: window, log, hook.
 */
#include "UpdaterProgram.h"

#include "HookedSingleton.h"
#include "IniFile.h"
#include "Logger.h"
#include "RegisteredTimer.h"
#include "SingletonHook.h"
#include "SystemConfig.h"
#include "TerminationPipe.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

QString UpdaterProgram::PackagePath(const QStringList& aArguments)
{
    QString path;
    // Starts at 1 to skip the program path. The arguments "/tmp/My" and "Update.deb" give "/tmp/My
    // Update.deb"; the trim below takes off the last blank.
    for (int i = 1; i < aArguments.size(); ++i) {
        path += aArguments.at(i) + QLatin1Char(' ');
        RD_TRACE_AS("main", QStringLiteral("installer path is \"%1\"").arg(path));
    }
    path = path.trimmed();
    RD_TRACE_AS("main", QStringLiteral("installer path is \"%1\"").arg(path));
    return path;
}

qint64 UpdaterProgram::QuittingProgram()
{
    const QByteArray text = qgetenv(kQuittingProgramVariable);
    // Not handed on to the programs the updater starts.
    qunsetenv(kQuittingProgramVariable);
    bool number = false;
    const qint64 pid = text.toLongLong(&number);
    // An unset variable, "12ab", "0" and "-5" all give 0, which stands for no process to wait for.
    return number && pid > 0 ? pid : 0;
}

QByteArray UpdaterProgram::PackageSha256()
{
    // An unset variable returns silently, while one set to an empty text goes on to the check and
    // is logged as malformed.
    if (!qEnvironmentVariableIsSet(kPackageSha256Variable))
        return QByteArray();
    const QByteArray text = qgetenv(kPackageSha256Variable);
    // Not handed on to the programs the updater starts.
    qunsetenv(kPackageSha256Variable);
    const bool hex = text.size() == 64 && std::all_of(text.cbegin(), text.cend(), [](char aDigit) {
        return (aDigit >= '0' && aDigit <= '9') || (aDigit >= 'a' && aDigit <= 'f') || (aDigit >= 'A' && aDigit <= 'F');
    });
    if (!hex) {
        RD_WARNING_AS("main", QStringLiteral("%1 is not 64 hexadecimal digits (%2 characters): the package is taken as "
                                             "one handed over by hand")
                                  .arg(QLatin1String(kPackageSha256Variable))
                                  .arg(text.size()));
        return QByteArray();
    }
    // Upper and lower case digits are both accepted above, so callers get one form to compare.
    return text.toLower();
}

int UpdaterProgram::Run(const QStringList& aArguments, MainWindow::Factory aFactory)
{
    // Under these names the standard folders are the main program's.
    QCoreApplication::setApplicationName(QStringLiteral("LODGE3"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vorlix"));
    // Stays -1 when no package path was given, since the event loop is then not entered.
    int result = -1;
    {
        // The hook must outlive the code that reaches singletons through it; this block destroys
        // it only after logging has stopped.
        SingletonHook hook;
        HookedSingleton::InstallHook(&hook);
        // QStandardPaths builds its application folders from the names set above, so they are
        // looked up and stored before the application name changes below.
        SystemConfig::SetDesktopFolders(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation),
                                        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                                        QStandardPaths::writableLocation(QStandardPaths::CacheLocation),
                                        QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
        QCoreApplication::setApplicationName(QStringLiteral("Rovanta Dizidov Updater"));

        const QDir userData(SystemConfig::GetUserDataPath());
        // The folder is made before the logger is given a file name inside it.
        if (!userData.exists(QStringLiteral("Logs")))
            userData.mkpath(QStringLiteral("Logs"));
        Logger::SetLoggerFileName(QFileInfo(userData.filePath(QStringLiteral("Logs/RVL Updater.log"))).absoluteFilePath(), false);
        const QString prefs = SystemConfig::GetPrefsIniPath();
        if (QFileInfo::exists(prefs)) {
            const IniFile settings(prefs);
            QString level;
            settings.GetKeyValue(QStringLiteral("Environment"), QStringLiteral("LogLevel"), level);
            level = IniFile::SettingValue(level);
            // A missing or empty setting leaves the logger's own level in place.
            if (!level.isEmpty())
                Logger::GetInstance()->SetLevel(level.toInt());
        }

        for (const QString& argument : aArguments)
            RD_TRACE_AS("main", QStringLiteral("the argument is %1").arg(argument));
        if (aArguments.size() < 2) {
            RD_WARNING_AS("main", QStringLiteral("installer path is missing"));
        } else {
            // Values the caller put into the factory win; the defaults and the environment fill in
            // only what is empty or 0.
            if (aFactory.installer.updatesFolder.isEmpty())
                aFactory.installer.updatesFolder = SystemConfig::GetUsersUpdatePath();
            if (aFactory.timings.programPid == 0)
                aFactory.timings.programPid = QuittingProgram();
            // Read even when the factory already holds a digest, so that the variable leaves the
            // environment in that case too.
            const QByteArray checked = PackageSha256();
            if (aFactory.installer.packageSha256.isEmpty())
                aFactory.installer.packageSha256 = checked;
            RD_TRACE_AS("main", aFactory.installer.packageSha256.isEmpty()
                                    ? QStringLiteral("no SHA-256 of a checked package: the package must be one the "
                                                     "package installer would take")
                                    : QStringLiteral("the SHA-256 of the package the program checked is %1")
                                          .arg(QString::fromLatin1(aFactory.installer.packageSha256)));
            auto* window = new MainWindow(PackagePath(aArguments), aFactory);
            // SIGTERM, SIGINT, SIGHUP (main's handlers), also one that came
            // before the window was made.
            TerminationPipe termination;
            QObject::connect(&termination, &TerminationPipe::signalled, window, &MainWindow::onStop);
            // The timer fires only once the event loop below is running, so the run starts from
            // inside it and can end it.
            RegisteredTimer::singleShot(500, window, SLOT(onStart()));
            result = QApplication::exec();
            // Deleted before logging stops, so that anything logged during its destruction can
            // still be written.
            delete window;
        }
        Logger::StopLogging();
    }
    return result;
}
