// The program's entry: handlers, the one optional argument (a menu entry
// asked for from the desktop entry's actions among them), the program's own
// folder, after an update the wait for the program this one replaces, and
// the one instance per user, the application object, singletons
// and folders, the core manager and the checks of the installation, the
// translations, the hidden main window and the event loop, then the teardown
// in a fixed order.
#include "AppNotifier.h"
#include "ApplicationEvents.h"
#include "ApplicationShell.h"
#include "CKApplication.h"
#include "CaretakerManager.h"
#include "CaretakerUpdater.h"
#include "DeviceNavFactory.h"
#include "FolderUtilities.h"
#include "HookedSingleton.h"
#include "IniFile.h"
#include "Logger.h"
#include "MainWindow.h"
#include "ProgramEnd.h"
#include "ProgramNames.h"
#include "QtMessageRouter.h"
#include "ReplacedProgram.h"
#include "SingletonHook.h"
#include "StackTrace.h"
#include "SystemConfig.h"
#include "TerminationPipe.h"
#include "TranslationFiles.h"
#include "UiFacadeFactory.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSslSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTranslator>
#include <QUrl>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>

#include <unistd.h>

namespace {

void ExitApp_UnhandledException()
{
    RD_DEBUG_AS("ExitApp_UnhandledException", QStringLiteral("application has exited due termination"));
    if (Logger::IsOn(LoggerDefs::Trace) && Logger::StackLoggingEnabled())
        StackTrace::TraceCode();
    ProgramEnd::StopLogging();
    // A terminate handler must not return.
    std::abort();
}

// Runs in signal context: only hands the number to the main thread.
void TerminationHandler(int aSignal)
{
    TerminationPipe::Notify(aSignal);
}

// On the main thread, after the signal: the lines the handler cannot write
// there, then the end of the event loop with the signal's number.
void OnTermination(int aSignal)
{
    RD_DEBUG_AS("TerminationHandler", QStringLiteral("application has exited due termination %1").arg(aSignal));
    if (Logger::IsOn(LoggerDefs::Trace) && Logger::StackLoggingEnabled())
        StackTrace::TraceCode();
    QCoreApplication::exit(aSignal);
}

// Installs the translation file "<name>_<locale>" of the user data folder;
// a locale that is not a plain language code installs none.
void LoadTranslation(QTranslator* aTranslator, const QString& aLocale, bool aForCore)
{
    if (aLocale == QLatin1String("en_GB"))
        return;
    if (!TranslationFiles::IsValidLocale(aLocale)) {
        RD_WARNING_AS("main", QStringLiteral("locale %1 is not valid, no translation loaded").arg(aLocale));
        return;
    }
    if (aTranslator->load(SystemConfig::GetUserLocalePath(aLocale, false, false, aForCore), SystemConfig::GetUserDataPath())) {
        RD_DEBUG_AS("main", QStringLiteral("installing app translations"));
        QCoreApplication::installTranslator(aTranslator);
    }
}

// The shell holding this process's instance lock, for the exit handler.
std::weak_ptr<Platform::ApplicationShell>& ClaimedShell()
{
    static std::weak_ptr<Platform::ApplicationShell> shell;
    return shell;
}

// The program's temporary folder, once this process holds the instance lock
// in it.
QByteArray& ClaimedFolder()
{
    static QByteArray folder;
    return folder;
}

// A library may end the process with exit() (the web engine does when it
// cannot start): the instance lock goes all the same. Only on the GUI thread,
// where the shell lives; elsewhere the next start takes the lock over, as it
// does after a crash. Here too, after main has returned, the temporary
// folder goes: nothing in it outlives the run. Only an empty folder goes (a
// lock still in it, of this process or of a start that came meanwhile,
// keeps it).
void ReleaseInstanceAtExit()
{
    const std::shared_ptr<Platform::ApplicationShell> shell = ClaimedShell().lock();
    const QCoreApplication* application = QCoreApplication::instance();
    if (shell && (!application || QThread::currentThread() == application->thread()))
        shell->ReleaseInstance();
    if (!ClaimedFolder().isEmpty())
        ::rmdir(ClaimedFolder().constData());
}

// The web engine's sandbox cannot run as root, and the engine ends the
// process when asked to start it as root. Started as root nevertheless, the
// program shows its pages without the sandbox: the pages' processes then run
// as root unconfined, which the log and the console say.
bool RunningAsRoot()
{
    return ::getuid() == 0 || ::geteuid() == 0;
}

const char kRootWarning[] = "running as root: the web view runs without its sandbox; start the program as your own user";
const unsigned kErrorRunningAsRoot = 0x0600002C;

// Started as root, the user learns it on screen once per start, when the
// first page (the part without the sandbox) opens; the log and the console
// say it at start. A message that does not wait for an answer; it comes
// with the page so that a start without a page stays without any window.
void ShowRootWarning(QWidget* aOwner)
{
    auto* box = new QMessageBox(QMessageBox::Warning,
                                QCoreApplication::translate("main", "Rovanta Dizidov: running as root"),
                                QCoreApplication::translate("main",
                                                            "Rovanta Dizidov is running as the administrator (root), so "
                                                            "its web pages run without the browser's protective sandbox.\n\n"
                                                            "Quit it and start it again as your own user."),
                                QMessageBox::Ok, aOwner, Qt::Dialog);
    box->setObjectName(QStringLiteral("RootWarning"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

// The menu entry an argument asks for ("--settings" and the like, the
// desktop entry's actions); empty for any other argument.
QString MenuEntryOf(const QString& aArgument)
{
    for (const char* name : {MainWindow::kSettingsEntry, MainWindow::kQuitEntry, MainWindow::kCommunityEntry}) {
        if (aArgument == QStringLiteral("--") + QLatin1String(name))
            return QLatin1String(name);
    }
    return QString();
}

// The exit code of a start that found its folder unusable.
const int kExitNoInstanceFolder = 3;
// The exit code of a later start whose request the running one did not take.
const int kExitRequestNotTaken = 4;

// Says why the program does not start when its own folder cannot be used
// (another user's folder, a file or a symbolic link at its name): a start
// from the desktop or by the updater has no console to read. The program's
// exit code: kExitNoInstanceFolder once the user has closed the message.
// SIGTERM, SIGHUP or SIGINT (a logout), which the termination pipe brings,
// end the message as they end the running program: with the signal's number.
int ShowFolderProblem(const QString& aReason, TerminationPipe& aTermination)
{
    // The class of the program's windows is the application's name when the
    // first one is made: the desktop entry's StartupWMClass ties the box to
    // the launcher.
    QCoreApplication::setApplicationName(ApplicationDisplayName());
    QMessageBox box(QMessageBox::Critical, QCoreApplication::translate("main", "Rovanta Dizidov"),
                    QCoreApplication::translate("main",
                                                "Rovanta Dizidov cannot start: the folder it keeps while it runs "
                                                "cannot be used.")
                        + QStringLiteral("\n\n") + aReason + QLatin1Char('.'),
                    QMessageBox::Ok);
    box.setObjectName(QStringLiteral("InstanceFolderProblem"));
    int exitCode = kExitNoInstanceFolder;
    QObject::connect(&aTermination, &TerminationPipe::signalled, &box, [&box, &exitCode](int aSignal) {
        Platform::ApplicationShell::Create()->Console(QStringLiteral("main: ended by signal %1").arg(aSignal));
        exitCode = aSignal;
        box.reject();
    });
    box.exec();
    return exitCode;
}

// A signal (SIGTERM, SIGINT, SIGHUP) that came while this start waited,
// before it ran: the signal's number is the exit code, as for the folder
// message.
int EndedBySignal(Platform::ApplicationShell& aShell)
{
    const int number = TerminationPipe::Take();
    aShell.Console(QStringLiteral("main: ended by signal %1").arg(number));
    return number > 0 ? number : kExitRequestNotTaken;
}

} // namespace

int main(int argc, char* argv[])
{
    // 1, 2: the last-resort handlers.
    std::set_terminate(ExitApp_UnhandledException);
    TerminationPipe::Prepare();
    struct sigaction action = {};
    action.sa_handler = TerminationHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    // Ended from outside, from the terminal (Ctrl-C) or by the terminal
    // going away: the same orderly end.
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        sigaction(number, &action, nullptr);
    // Qt's own messages go into the log from here to the end of main.
    const QtMessageRouter qtMessages;

    // 3: the one optional argument.
    QString parameter;
    QString note = QStringLiteral("no argument");
    if (argc == 2) {
        parameter = QString::fromUtf8(argv[1]);
        note = QStringLiteral("Argument from param argv[1]");
    }
    // A menu entry asked for by the desktop entry's actions: the running
    // program gets it, a first start starts without the page and opens it.
    const QString entry = MenuEntryOf(parameter);
    const bool openWebUiAtStart = parameter != QLatin1String("-startwithoutDA") && entry.isEmpty();
    // Started by the updater after an install: the program this one
    // replaces, taken out of the environment.
    const ReplacedProgram replaced;

    // 4: the program's own temporary folder (per user), which holds the
    // running instance's lock and socket.
    QString folderProblem;
    QString tempFolder = FolderUtilities::CreateTempFolder(ApplicationFileName().toUtf8(), &folderProblem);

    const bool asRoot = RunningAsRoot();
    if (asRoot)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    // 5, 6: the application object. The graphics context that the web
    // engine shares is made when the web UI is first needed
    // (DeferredGraphics): asked for here, with the sharing attribute, it
    // would load the graphics driver into every start.
    qputenv("QT_OPENGL_BUGLIST", ":/Resources/openglgraphics.json");
    CKApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // One icon for every window, the menu entry's.
    QApplication::setWindowIcon(QIcon(ApplicationIconPath()));
    // Every way out of the program ends within ProgramEnd's bound (20 s)
    // whatever the log folder does, counted from the signal's arrival (not
    // from the moment the busy event loop gets to it), from the end of the
    // event loop (Quit) or from the way out that came first: the steps of the
    // end take their share of it, and the log's stop gets what is left but
    // ProgramEnd::kReserveMs.
    // A signal that came meanwhile waits in the pipe.
    TerminationPipe termination;

    // Without its folder the program cannot tell whether it runs already:
    // the user learns why it does not start.
    if (tempFolder.isEmpty())
        return ShowFolderProblem(folderProblem, termination);

    const std::shared_ptr<Platform::ApplicationShell> shell = Platform::ApplicationShell::Create();
    // Every wait of a start ends on the signals that end the program.
    shell->SetInterrupt(TerminationPipe::Descriptor());
    // The program this one replaces ends first (it may be stopped, or
    // still in its end), within a bound: then this one runs in its place
    // instead of asking it to show itself.
    const auto console = [&shell](const QString& aLine) { shell->Console(aLine); };
    if (replaced.Wait(TerminationPipe::Descriptor(), console) == ReplacedProgram::Outcome::Interrupted)
        return EndedBySignal(*shell);

    // One instance per user: a later start shows the running one and ends.
    const QString request = entry.isEmpty() ? QLatin1String(Platform::ApplicationShell::kShowRequest) : entry;
    Platform::ApplicationShell::Instance instance = shell->ClaimInstance(tempFolder, request);
    if (instance == Platform::ApplicationShell::Instance::Failed && !QFileInfo(tempFolder).isDir()) {
        // A run that ended just now removed the folder: made again, it holds
        // this run's lock.
        tempFolder = FolderUtilities::CreateTempFolder(ApplicationFileName().toUtf8(), &folderProblem);
        if (tempFolder.isEmpty())
            return ShowFolderProblem(folderProblem, termination);
        instance = shell->ClaimInstance(tempFolder, request);
    }
    if (instance == Platform::ApplicationShell::Instance::First && entry == QLatin1String(MainWindow::kQuitEntry)) {
        // Nothing runs that could quit: nothing starts either.
        shell->Console(QStringLiteral("main: the program is not running"));
        shell->ReleaseInstance();
        ::rmdir(QFile::encodeName(tempFolder).constData());
        return 0;
    }
    switch (instance) {
    case Platform::ApplicationShell::Instance::First:
        ClaimedShell() = shell;
        ClaimedFolder() = QFile::encodeName(tempFolder);
        std::atexit(ReleaseInstanceAtExit);
        break;
    case Platform::ApplicationShell::Instance::Other:
        return 0;
    case Platform::ApplicationShell::Instance::Failed:
        // What this start was asked for did not happen: whoever started it
        // learns that from the exit code.
        shell->Console(QStringLiteral("main: the running instance did not take the request \"%1\", exiting").arg(request));
        return kExitRequestNotTaken;
    case Platform::ApplicationShell::Instance::Interrupted:
        return EndedBySignal(*shell);
    }
    QObject::connect(&termination, &TerminationPipe::signalled, [](int aSignal) {
        ProgramEnd::Begin();
        OnTermination(aSignal);
    });

    // 7, 8: names, singletons, folders.
    QCoreApplication::setApplicationName(LegacyApplicationName());
    QCoreApplication::setOrganizationName(OrganizationName());
    int exitCode = 0;
    {
        SingletonHook hook;
        HookedSingleton::InstallHook(&hook);
        SystemConfig::SetDesktopFolders(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                                        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                                        QStandardPaths::writableLocation(QStandardPaths::CacheLocation),
                                        QStandardPaths::writableLocation(QStandardPaths::HomeLocation));

        // 9: the core manager and the preferences.
        auto* manager = new CaretakerManager(ApplicationDisplayName(), nullptr);
        const bool versionChanged = manager->ReadPreferences();
        if (manager->ApplicationVersion().isEmpty()) {
            delete manager;
            shell->ReleaseInstance();
            return 0;
        }

        // 10.
        QCoreApplication::setApplicationName(ApplicationDisplayName());
        if (QSslSocket::supportsSsl())
            RD_DEBUG_AS("main", QStringLiteral("openssl library version %1").arg(QSslSocket::sslLibraryVersionString()));
        else
            RD_WARNING_AS("main", QStringLiteral("Warning the Qt libraries do not support openssl"));
        if (asRoot) {
            // At the default level too: errors are always written.
            RD_ERROR_AS("main", kErrorRunningAsRoot, ErrorExtras::None(), QLatin1String(kRootWarning));
            shell->Console(QStringLiteral("main: ") + QLatin1String(kRootWarning));
        }
        RD_DEBUG_AS("main", QStringLiteral("start up parameter is %1").arg(parameter));
        RD_DEBUG_AS("main", note);

        // 11: the version check.
        const QString bundleVersion = QString::fromUtf8(FolderUtilities::ApplicationVersionFromInfo());
        RD_DEBUG_AS("main", QStringLiteral("Version from %1 %2").arg(QStringLiteral("bundle"), bundleVersion));
        if (manager->ApplicationVersion() != QLatin1String("99.99.99.9999")) {
            RD_DEBUG_AS("main", QStringLiteral("checking against ini file version %1, %2 file version %3")
                                    .arg(manager->ApplicationVersion(), QStringLiteral("bundle"), bundleVersion));
            if (!CaretakerUpdater::AreVersionsEqual(bundleVersion, manager->ApplicationVersion())) {
                RD_WARNING_AS("main", QStringLiteral("Application ini has been modifed, exiting app"));
                delete manager;
                ProgramEnd::StopLogging();
                shell->ReleaseInstance();
                return 1;
            }
        }
        QCoreApplication::setApplicationVersion(bundleVersion);

        // 12 to 14.
        RD_DEBUG_AS("main", QStringLiteral("Number of arguments passed are %1, argument 2 is %2").arg(argc).arg(parameter));
        if (openWebUiAtStart) {
            RD_DEBUG_AS("main", QStringLiteral("Requesting to start the desktop via command line"));
            manager->SetStartDesktopApp(true);
        } else {
            RD_DEBUG_AS("main", QStringLiteral("allowing the DA to launch when a device is connected"));
            manager->SetLaunchBrowser(true);
        }
        if (manager->IsApplicationUpdate())
            manager->SetApplicationUpdate(false);
        // What a finished update left in the "Updates" folder goes.
        manager->RemoveUpdateLeftovers();

        // 15: factories.
        const QString locale = manager->Locale();
        RD_DEBUG_AS("main", QStringLiteral("creating Device Factory"));
        DeviceNavFactory::GetInstance(&hook);
        RD_DEBUG_AS("main", QStringLiteral("creating UI Factory"));
        UiFacadeFactory::GetInstance(&hook);

        // 16: translations.
        RD_DEBUG_AS("main", QStringLiteral("Loading qt translations"));
        auto* translator = new QTranslator;
        LoadTranslation(translator, locale, true);
        auto* pluginTranslator = new QTranslator;
        LoadTranslation(pluginTranslator, locale, false);

        // 17, 18: the installation check.
        bool complete = true;
        for (const char* name : {"NavLinkManager", "NavDashManager", "NavLinkV5Manager", "NavLinkV6Manager", "WebViewShell"}) {
            if (!QFileInfo(SystemConfig::GetPluginPath(QLatin1String(name))).isFile()) {
                complete = false;
                break;
            }
        }
        if (!complete) {
            QString startPage;
            if (manager->Preferences().GetKeyValue(QStringLiteral("App"), QStringLiteral("getstartpage"), startPage))
                RD_DEBUG_AS("main", QStringLiteral("The download page url is: %1").arg(startPage));
            QMessageBox box(QMessageBox::NoIcon, QString(),
                            QCoreApplication::translate(
                                "QObject", "Rovanta Dizidov is not correctly installed, please reinstall the application to fix this.")
                                + QStringLiteral(" URL:") + startPage,
                            QMessageBox::NoButton, nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
            QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::YesRole);
            box.setDefaultButton(ok);
            box.exec();
            if (box.clickedButton() == ok) {
                // Only a web page is opened: the value comes from the feed.
                const QUrl url(startPage, QUrl::StrictMode);
                if (url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")))
                    QDesktopServices::openUrl(url);
                else if (!startPage.isEmpty())
                    RD_WARNING_AS("main", QStringLiteral("The download page url is not a web page, not opened"));
            }
            RD_WARNING_AS("main", QStringLiteral("Application is not correctly installed, exiting app"));
            delete manager;
            ProgramEnd::StopLogging();
            delete translator;
            delete pluginTranslator;
            shell->ReleaseInstance();
            return 1;
        }

        // 19 to 24: the window.
        RD_DEBUG_AS("main", QStringLiteral("setting the attributes"));
        QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
        QMainWindow holder;
        RD_DEBUG_AS("main", QStringLiteral("creating main window"));
        auto* window = new MainWindow(manager, versionChanged, translator, pluginTranslator, &holder);
        RD_DEBUG_AS("main", QStringLiteral("starting applicaiton events"));
        auto* notifier = new AppNotifier;
        window->SetAppNotifier(notifier);
        RD_DEBUG_AS("main", QStringLiteral("resizing the main window"));
        holder.resize(600, 600);
        // First: the end begins as the event loop ends (unless a signal began
        // it).
        QObject::connect(&application, &QCoreApplication::aboutToQuit, &application, [] { ProgramEnd::Begin(); });
        // From the end of the event loop on, this instance takes no request:
        // a start that comes while it winds down waits for its end and runs
        // (first, before the window's teardown, which may take a while).
        QObject::connect(&application, &QCoreApplication::aboutToQuit, shell.get(),
                         &Platform::ApplicationShell::Quitting);
        QObject::connect(&application, &QCoreApplication::aboutToQuit, window, &MainWindow::onAboutToQuit);
        QObject::connect(&application, &QGuiApplication::lastWindowClosed, &application,
                         &CKApplication::onLastWindowClosed);
        RD_DEBUG_AS("main", QStringLiteral("starting applicaiton events"));
        if (asRoot)
            window->SetBeforeFirstPage([&holder] { ShowRootWarning(&holder); });
        // The menu entries later starts ask for (the desktop entry's
        // actions), and the one this start was asked for.
        QObject::connect(shell.get(), &Platform::ApplicationShell::requested, window, &MainWindow::ChooseMenuEntry);
        if (!entry.isEmpty())
            window->ChooseMenuEntry(entry);
        window->StartDelayed();

        // 25: the event loop.
        try {
            exitCode = QApplication::exec();
        } catch (...) {
            RD_ERROR_AS("main", CKApplication::kErrorEventException, ErrorExtras::None(),
                        QStringLiteral("an exception left the event loop"));
            exitCode = 1;
        }

        // 26: teardown, within what is left of the end's bound. The report
        // tools end with the program (they write into the Logs folder, which
        // may be slow).
        ProgramEnd::Begin();
        SystemConfig::EndReportTools();
        notifier->StopApplicationEvents();
        delete window;
        delete notifier;
        ReleaseApplicationEvents();
        // What the window released with deferred deletion goes now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A write to a slow log folder still under way would keep the
        // process past the end: the log's stop begins none that cannot end
        // in time.
        ProgramEnd::StopLogging();
        shell->StopListening();
        shell->ReleaseInstance();
    }
    return exitCode;
}
