/*
 * Handles the window's links and web pages, the boxes about failed updates, a graphics probe and
 * an XML job document. A link click first closes the open dialog; then a few fixed pseudo-URLs
 * start a command, and other links go to the web UI or the system browser depending on where they
 * were clicked. Addresses for the browser get their parameters filled in and must then pass
 * IsWebPage. The update boxes can lead back into StartApplicationUpdate or on to the download page
 * and the program's exit. OpenGLSupport tries the driver with a short-lived context, while
 * onGenerateActions sends its result out through the prepareXML signal.
 */
#include "MainWindow.h"

#include "AppNotifier.h"
#include "ApplicationEvents.h"
#include "CaretakerConfiguration.h"
#include "CaretakerUpdater.h"
#include "CheckInternetRequest.h"
#include "ConfigurationItem.h"
#include "DeferredGraphics.h"
#include "DeviceNavInDashV2Detector.h"
#include "DeviceNavInDashV3Detector.h"
#include "DeviceNavMassStorageDetector.h"
#include "DeviceStatusInlineServer.h"
#include "FileInfoMac.h"
#include "FlashChannel.h"
#include "GarbageCollector.h"
#include "HttpCache.h"
#include "IniFile.h"
#include "Log.h"
#include "MainWindowUi.h"
#include "NavUnitManager.h"
#include "NetworkAccessManager.h"
#include "PerfInfo.h"
#include "PlatformUtilities.h"
#include "PreferencesDialog.h"
#include "ProgramNames.h"
#include "RegisteredTimer.h"
#include "SecureStorageFactory.h"
#include "SystemConfig.h"
#include "ShowWebPageByURLThread.h"
#include "SystemTrayIcon.h"
#include "TestDeviceServer.h"
#include "UiFacade.h"
#include "UnitController.h"
#include "UserSettings.h"
#include "MakerNames.h"
#include "CaretakerManager.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>
#include <QUrl>
#include <QWindow>
#include <QXmlStreamWriter>
#include <QMenu>
#include <QNetworkConfigurationManager>
#include <QNetworkInterface>
#include <QPushButton>
#include <QTranslator>

// The network configuration manager is the framework's bearer API, which
// the framework marks deprecated; the window follows its notices as required.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

// --- links, web pages, graphics test and prepare-actions document ---------------

namespace {
// The pseudo-URLs whose host names a command; compared with the whole link,
// exactly and case-sensitively.
const QLatin1String kInstallUpdate("http://installupdate/");
const QLatin1String kNewItems("http://newitems/");
const QLatin1String kDownloadPage("http://vldownloadpage/");
const QLatin1String kPcmi("http://pcmi/");
const QLatin1String kSupportSite("http://supportsite/");

// Logged in place of the caller's error code when the user picks Retry, so a retried failure can
// be told apart in the log from one that was given up.
const unsigned kRetrySelectedByUser = 0x0600002A;
} // namespace

// Accepts a valid URL with the scheme http or https and nothing else: a file: or mailto: address
// and an empty URL give false. The refusal is logged under aOperation, the caller's name, so the
// log shows which path dropped the link.
bool MainWindow::IsWebPage(const QUrl& aUrl, const char* aOperation) const
{
    const QString scheme = aUrl.scheme().toLower();
    if (aUrl.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        return true;
    RD_WARNING_AS(RD_CLASS_FUNCTION(this, aOperation),
                  QStringLiteral("not a web page, dropped: %1").arg(aUrl.toString()));
    return false;
}

// Serves as the slot for ShowWebPageByURLThread::finished and frees whichever object sent the
// signal. Called directly, without a signal, sender() is null and nothing happens.
void MainWindow::onMemoryCleanup()
{
    if (QObject* finished = sender())
        finished->deleteLater();
}

// Links from the preferences dialog go to the system browser, hence false for the desktop target.
void MainWindow::onPreferencesLinkClicked(QString aLink)
{
    onLinkClicked(aLink, false);
}

// The true here sends an ordinary link to the web UI through onShowUrlInRovanta instead of the
// system browser; the pseudo-URLs act the same for both slots.
void MainWindow::onUpdateApplication(QString aLink)
{
    onLinkClicked(aLink, true);
}

// aLink is taken by value, so the text outlives the dialog it may have come from, which is closed
// before the link is looked at.
void MainWindow::onLinkClicked(QString aLink, bool aDesktoptTarget)
{
    const QByteArray function = Log::ClassFunction(this, "onLinkClicked");
    // Runs for every link, even one that is dropped further down. The dialog is only scheduled for
    // deletion, so a dialog whose signal led here still exists while its slot runs.
    CloseAndDeleteDialog(false);
    RD_TRACE_AS(function.constData(), QStringLiteral("opening link: %1").arg(aLink));

    if (aLink == kInstallUpdate) {
        if (!iCaretakerManager)
            return;
        RD_DEBUG_AS(function.constData(), QStringLiteral("Starting application update"));
        auto* settings = new UserSettings(this);
        // A copy that cannot update itself keeps its page: the manager only
        // says why.
        if (iUiFacade && iCaretakerManager->ApplicationUpdateRefusal().isEmpty()) {
            // The web view closes without telling anybody: the controller is
            // dropped with its signals blocked, so its unloadPlugin never
            // arrives and the plug-in stays loaded until the update ends the
            // program.
            UiFacade* facade = iUiFacade;
            // Cleared before the web view closes, so code that runs during the closing and tests
            // iUiFacade, as CloseAndDeleteDialog does, finds no facade.
            iUiFacade = nullptr;
            facade->blockSignals(true);
            facade->CloseWebView(true);
            disconnect(facade, nullptr, nullptr, nullptr);
            facade->deleteLater();
        }
        iCaretakerManager->StartApplicationUpdate(settings);
    } else if (aLink == kNewItems) {
        RD_DEBUG_AS(function.constData(), QStringLiteral("showing new items page"));
        ShowWebPageByKey(QStringLiteral("NewItemsPage"));
    } else if (aLink == kDownloadPage) {
        if (!iCaretakerManager)
            return;
        RD_DEBUG_AS(function.constData(), QStringLiteral("showing download page"));
        // The false keeps the program running after the page has opened; the failed-update box
        // passes true.
        ShowRVLDownloadPage(false);
    } else if (aLink == kPcmi) {
        if (!iCaretakerManager)
            return;
        RD_TRACE_AS(function.constData(), QStringLiteral("Starting pcmi"));
        iCaretakerManager->StartPcmiServer();
    } else if (aLink == kSupportSite) {
        if (!iCaretakerManager)
            return;
        RD_DEBUG_AS(function.constData(), QStringLiteral("showing support site"));
        const QString link = GetLocalizedItemLink(QStringLiteral("urlitem:supportfaq:"));
        // Without a configured link nothing opens, and in the CheckInternetDizidovion state the
        // browser is left alone, as it is for ordinary links below.
        if (!link.isEmpty() && iCaretakerManager->State() != CheckInternetDizidovion)
            ShowWebPageInBrowser(link);
    } else {
        RD_DEBUG_AS(function.constData(), QStringLiteral("showing link"));
        if (aDesktoptTarget) {
            // The check stands here because this branch bypasses ShowWebPageInBrowser, which would
            // otherwise make it.
            if (IsWebPage(QUrl(aLink), "onLinkClicked"))
                onShowUrlInRovanta(aLink);
        } else if (iCaretakerManager && iCaretakerManager->State() != CheckInternetDizidovion) {
            ShowWebPageInBrowser(aLink);
        }
    }
}

// Looks up aKey in the App group of the preferences and shows its value in the web UI. A missing
// key ends the call silently, while a value that is no web page is logged by IsWebPage.
void MainWindow::ShowWebPageByKey(const QString& aKey)
{
    EntryLine("ShowWebPageByKey");
    if (!iCaretakerManager)
        return;
    QString value;
    if (!iCaretakerManager->Preferences().GetKeyValue(QStringLiteral("App"), aKey, value))
        return;
    // An empty value goes on as it is: the web UI's gate refuses it there.
    if (!value.isEmpty() && !IsWebPage(QUrl(value), "ShowWebPageByKey"))
        return;
    onShowUrlInRovanta(value);
}

// Prefers the item for the current locale and falls back to the general one. For the prefix
// "urlitem:support:" and the locale de_DE it asks for "urlitem:support:de_DE" first and, if that
// has no link, for "urlitem:support:". The result is empty when neither has a link or there is no
// configuration, so callers must test it.
QString MainWindow::GetLocalizedItemLink(const QString& aPrefix)
{
    QString link;
    if (!iCaretakerManager || !iCaretakerManager->Configuration())
        return link;
    const CaretakerConfiguration* configuration = iCaretakerManager->Configuration();
    link = configuration->GetItem(aPrefix + iCaretakerManager->Locale()).link;
    if (link.isEmpty())
        link = configuration->GetItem(aPrefix).link;
    return link;
}

// aLink is only the fallback for when the configuration names no support page; a configured link
// wins.
void MainWindow::ShowCustomerCarePage(const QString& aLink)
{
    QString link = GetLocalizedItemLink(QStringLiteral("urlitem:support:"));
    if (link.isEmpty())
        link = aLink;
    if (iCaretakerManager && iCaretakerManager->State() != CheckInternetDizidovion)
        ShowWebPageInBrowser(link);
}

void MainWindow::onShowWebPage(QString aURL)
{
    if (iCaretakerManager && iCaretakerManager->State() != CheckInternetDizidovion)
        ShowWebPageInBrowser(aURL);
}

void MainWindow::onOpenPCMI(bool aChecked)
{
    Q_UNUSED(aChecked)
    if (!iCaretakerManager)
        return;
    const QString link = GetMyContentMenuItem().link;
    if (link.isEmpty())
        return;
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "onOpenPCMI"), QStringLiteral("PCMI link is %1").arg(link));
    ShowWebPageInBrowser(link);
}

// The common way to the system browser for links that may hold parameters. It does not look at the
// manager's state; callers that must stay quiet in CheckInternetDizidovion test that themselves.
void MainWindow::ShowWebPageInBrowser(const QString& aUrl)
{
    if (!iCaretakerManager)
        return;
    // Parameters are replaced before the check, so IsWebPage judges the address that will really
    // be opened and not its template.
    const QUrl url(iCaretakerManager->ReplaceParametersURL(aUrl));
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "ShowWebPageInBrowser"),
                QStringLiteral("opening url in browser %1 ").arg(url.toString()));
    if (!IsWebPage(url, "ShowWebPageInBrowser"))
        return;
    auto* thread = new ShowWebPageByURLThread(this);
    // Connected before OpenUrl starts the work, so that even a thread that finishes at once is
    // deleted by onMemoryCleanup.
    connect(thread, &ShowWebPageByURLThread::finished, this, &MainWindow::onMemoryCleanup);
    thread->OpenUrl(url);
}

// Opens the page stored under App/getstartpage. If that key is missing, the method returns before
// the quit step and the program runs on even with aQuitAfter set; once the key is read, aQuitAfter
// ends the program whether or not the address passed as a web page.
void MainWindow::ShowRVLDownloadPage(bool aQuitAfter)
{
    EntryLine("ShowRVLDownloadPage");
    if (!iCaretakerManager)
        return;
    const QByteArray function = Log::ClassFunction(this, "ShowRVLDownloadPage");
    QString page;
    if (!iCaretakerManager->Preferences().GetKeyValue(QStringLiteral("App"), QStringLiteral("getstartpage"), page)) {
        RD_WARNING_AS(function.constData(),
                      QStringLiteral("URL to download updates from website is not defined in Prefs file"));
        return;
    }
    QUrl url(iCaretakerManager->ReplaceParametersURL(page));
    // Replaces any fragment the stored address already has: a page ending in "start#top" is opened
    // as "start#dl-mac".
    url.setFragment(QStringLiteral("dl-mac"));
    RD_TRACE_AS(function.constData(), QStringLiteral("URL to download updates is %1").arg(url.toString()));
    // Opened directly and not through ShowWebPageByURLThread, so the request has been handed over
    // before the quit step below can run.
    if (IsWebPage(url, "ShowRVLDownloadPage"))
        QDesktopServices::openUrl(url);
    if (aQuitAfter)
        QuitAfterDownloadPage();
}

void MainWindow::QuitAfterDownloadPage()
{
    ExitAfterGoodbye();
}

// Asks the user what to do after a failed update. aShowRetry selects both the wording and the
// Retry button: true speaks of applying the update, false of downloading it. Retry starts the
// update again, Download opens the page and quits, and Cancel acts according to the manager's
// state.
void MainWindow::onShowRVLDownloadPage(bool aShowRetry, uint aErrorCode, QString aErrorString)
{
    EntryLine("onInstallerCopyFailed");
    const QByteArray function = Log::ClassFunction(this, "onInstallerCopyFailed");
    const QString text = aShowRetry
        ? Tr("Something went wrong while applying the latest update for Rovanta Dizidov.") + QStringLiteral("\n\n")
            + Tr("Click Retry to try again or click Download to be redirected to our get started page. Follow the "
                 "instructions on the page to perform a manual update.")
        : Tr("Something went wrong while downloading the latest update for Rovanta Dizidov.") + QStringLiteral("\n\n")
            + Tr("Click Download to be redirected to our get started page. Follow the instructions on the page to "
                 "perform a manual update.");

    auto* box = new QMessageBox(QMessageBox::Warning, ApplicationDisplayName(), text, QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    QPushButton* download = box->addButton(Tr("Download"), QMessageBox::YesRole);
    QPushButton* cancel = box->addButton(Tr("Cancel"), QMessageBox::NoRole);
    QPushButton* retry = aShowRetry ? box->addButton(Tr("Retry"), QMessageBox::ResetRole) : nullptr;
    // Enter picks Retry where it is offered and Download otherwise, while Escape or closing the
    // box counts as Cancel.
    box->setDefaultButton(retry ? retry : download);
    box->setEscapeButton(cancel);
    box->exec();
    // Read before the box is given up. deleteLater leaves the buttons alive until control is back
    // in the event loop, and the pointers are only compared below.
    const QAbstractButton* chosen = box->clickedButton();
    box->deleteLater();

    if (retry && chosen == retry) {
        RD_ERROR_AS(function.constData(), kRetrySelectedByUser, ErrorExtras::None(),
                    QStringLiteral("Updating failed, retry selected by user, Error is %1").arg(aErrorString));
        if (iCaretakerManager)
            iCaretakerManager->StartApplicationUpdate(new UserSettings(this));
        return;
    }
    // Reached for Download and Cancel alike, so the original error code is logged for both.
    RD_ERROR_AS(function.constData(), aErrorCode, ErrorExtras::None(), aErrorString);
    if (chosen == download) {
        ShowRVLDownloadPage(true);
        return;
    }
    if (!iCaretakerManager)
        return;
    // Cancel while caching turns into paused downloads. With a critical update waiting, declining
    // it ends the program; in other states the box just closes.
    if (iCaretakerManager->State() == BusyCaching) {
        iCaretakerManager->SetState(PausedDownloads);
    } else if (iCaretakerManager->State() == CriticalUpdateAvailable) {
        RD_TRACE_AS(function.constData(), QStringLiteral("Exiting application as critical update available"));
        QuitAfterDownloadPage();
    }
}

// Blocks until the user confirms. Plain text shows aReason literally, so any markup in it is not
// interpreted.
void MainWindow::onApplicationUpdateRefused(QString aReason)
{
    EntryLine("onApplicationUpdateRefused");
    QMessageBox box(QMessageBox::Warning, ApplicationDisplayName(),
                    Tr("Rovanta Dizidov cannot install this update.") + QStringLiteral("\n\n") + aReason,
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Unlike the refusal box, this one does not block: open() returns at once, so the box must live on
// the heap, and WA_DeleteOnClose frees it when the user closes it.
void MainWindow::onStoppedUpdateReported(QString aMessage)
{
    EntryLine("onStoppedUpdateReported");
    auto* box = new QMessageBox(QMessageBox::Information, ApplicationDisplayName(), aMessage, QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// --- graphics test -------------------------------------------------------------

bool MainWindow::TestOpenGLSupport()
{
    EntryLine("TestOpenGLSupport");
    // The probe runs once per window; later calls stop here. Both paths return true, so the return
    // value says nothing about what the driver can do.
    if (iOpenGLTestDone)
        return true;
    // The window was made without OpenGL at start (DeferredGraphics).
    DeferredGraphics::MakeOpenGLCapable(this);
    // Has to follow MakeOpenGLCapable, because the probe makes its context current on this
    // window's handle. The returned result is not used here; what stays are the log lines and the
    // details saved with the manager.
    OpenGLSupport(this);
    if (iCaretakerManager)
        iCaretakerManager->AddApplicationRunningState(AppOpenglCheckDone);
    iOpenGLTestDone = true;
    return true;
}

// Creates a temporary context, logs what the driver gave and saves vendor, renderer and version
// with the manager. With a null aWidget, or one without a native window yet, the context can be
// created but not made current, so the saved description is empty. An exception is logged, and the
// result is returned as far as it was filled.
MainWindow::OpenGLSupportResult MainWindow::OpenGLSupport(QWidget* aWidget)
{
    const QByteArray function = Log::ClassFunction(this, "OpenGLSupport");
    OpenGLSupportResult result;
    try {
        QOpenGLContext context;
        QSurfaceFormat format;
        // Only a request: the driver may return another version, which is why the result is judged
        // by context.format() after create().
        format.setVersion(2, 0);
        format.setProfile(QSurfaceFormat::CoreProfile);
        context.setFormat(format);
        QWindow* window = aWidget ? aWidget->windowHandle() : nullptr;
        if (window)
            context.setScreen(window->screen());
        if (QOpenGLContext* share = QOpenGLContext::globalShareContext())
            context.setShareContext(share);

        const bool created = context.create();
        bool current = false;
        if (created && window) {
            current = context.makeCurrent(window);
            RD_DEBUG_AS(function.constData(), QStringLiteral("the opengl context is %1").arg(current ? 1 : 0));
        }
        const QSurfaceFormat actual = context.format();
        // Support means a created context of major version 2 or higher: 2.1 counts, 1.4 does not.
        result.supported = created && actual.majorVersion() > 1;
        result.es = context.isOpenGLES();
        switch (actual.renderableType()) {
        case QSurfaceFormat::OpenGL:
            RD_DEBUG_AS(function.constData(), QStringLiteral("Desktop or software OpenGL being use"));
            break;
        case QSurfaceFormat::OpenGLES:
            RD_DEBUG_AS(function.constData(), QStringLiteral("Angle OpenGL being use"));
            break;
        case QSurfaceFormat::OpenVG:
            RD_DEBUG_AS(function.constData(), QStringLiteral("Vector Graphics being use"));
            break;
        default:
            RD_DEBUG_AS(function.constData(), QStringLiteral("The default, unspecified rendering method being use"));
            break;
        }
        RD_DEBUG_AS(function.constData(), QStringLiteral("version of opengl supported is %1.%2, context created %3")
                                              .arg(actual.majorVersion())
                                              .arg(actual.minorVersion())
                                              .arg(created ? 1 : 0));

        QString description;
        QOpenGLFunctions* functions = created ? context.functions() : nullptr;
        // glGetString needs a current context; without one the description stays empty and is
        // saved that way.
        if (functions && current && context.isValid()) {
            const auto text = [functions](GLenum aName) {
                // A null answer from the driver becomes an empty string here, so a missing value
                // does no harm to the text built from it.
                return QString::fromLatin1(reinterpret_cast<const char*>(functions->glGetString(aName)));
            };
            const QString vendor = text(GL_VENDOR);
            const QString renderer = text(GL_RENDERER);
            const QString version = text(GL_VERSION);
            RD_DEBUG_AS(function.constData(), QStringLiteral("opengl support: vendor %1, render %2, version %3")
                                                  .arg(vendor, renderer, version));
            // The three-argument form of arg() fills all places in one pass, so a percent sign in
            // a driver's name is not taken for a further placeholder.
            description = QStringLiteral("%1 %2 %3").arg(vendor, renderer, version);
        }
        if (iCaretakerManager)
            iCaretakerManager->SaveOpenGLDetails(description);
        if (current)
            context.doneCurrent();
    } catch (...) {
        RD_WARNING_AS(function.constData(), QStringLiteral("could not determine opengl support"));
    }
    return result;
}

// --- prepare-actions document -----------------------------------------------------

void MainWindow::onGenerateActions(QString aURL, bool aIsSkip, bool aIsNone)
{
    // Builds the XML job list for the current device and emits it. aURL adds a download job if it
    // names a .vlpkg package, and the two flags each add an empty job, independently of each
    // other. With none of the three, an empty prep-actions element is still sent.
    const QByteArray function = Log::ClassFunction(this, "onGenerateDownloadAction");
    RD_INFO_AS(function.constData(), QString());
    RD_INFO_AS(function.constData(), QStringLiteral("url is %1").arg(aURL));

    const DeviceNav device = iCaretakerManager ? iCaretakerManager->Device() : DeviceNav::NoDevice();
    // Without a manager the id comes from DeviceNav::NoDevice(), so the document is still written
    // and sent.
    const QString muid = Wide(device.MUID());

    // The ending is compared case-sensitively: "a.vlpkg" makes a download job, "a.VLPKG" does not.
    const bool download = aURL.endsWith(QLatin1String(".vlpkg"));
    QString source;
    QString destination;
    if (download) {
        const QString path = QString(aURL).replace(QLatin1Char('\\'), QLatin1Char('/'));
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0) {
            const QString fileName = path.mid(slash + 1);
            destination = QStringLiteral("/device/%1/inbox/%2").arg(muid, fileName);
            source = aURL.startsWith(QLatin1String("http://")) ? path : QStringLiteral("file:///") + path;
        }
        RD_INFO_AS(function.constData(), QStringLiteral("url is %1").arg(source));
    }

    const QString base = QString::fromLatin1(RVL_GLOBALS::gNamespaceBase);
    const QString documentNamespace = base + QStringLiteral("/ns/csl/devices/prepare/1.0");
    const QString actionsNamespace = base + QStringLiteral("/ns/csl/devices/actions/1.0");

    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("prepare"));
    writer.writeAttribute(QStringLiteral("xmlns"), documentNamespace);
    writer.writeStartElement(QStringLiteral("prep-actions"));
    writer.writeAttribute(QStringLiteral("deviceid"), muid);
    // Counts the jobs written, so ids start at 1 and have no gaps: a download with a skip job
    // gives 1 and 2, a skip job alone gets 1.
    int job = 0;
    if (download) {
        writer.writeStartElement(QStringLiteral("prep-action"));
        writer.writeAttribute(QStringLiteral("jobid"), QString::number(++job));
        writer.writeStartElement(QStringLiteral("download"));
        writer.writeAttribute(QStringLiteral("mount"), QStringLiteral("0"));
        writer.writeAttribute(QStringLiteral("xmlns"), actionsNamespace);
        writer.writeTextElement(QStringLiteral("source-url"), source);
        writer.writeTextElement(QStringLiteral("header-accept"), QStringLiteral("application/vlpkg-1.0"));
        writer.writeTextElement(QStringLiteral("dest-file"), destination);
        writer.writeEndElement(); // download
        writer.writeEndElement(); // prep-action
    }
    const auto emptyJob = [&writer, &job, &actionsNamespace](const QString& aName) {
        writer.writeStartElement(QStringLiteral("prep-action"));
        writer.writeAttribute(QStringLiteral("jobid"), QString::number(++job));
        writer.writeEmptyElement(aName);
        // Still lands on the empty element: the writer leaves its tag open for attributes until
        // something else is written. The writeEndElement after it closes prep-action, since an
        // empty element needs no end of its own.
        writer.writeAttribute(QStringLiteral("xmlns"), actionsNamespace);
        writer.writeEndElement();
    };
    if (aIsSkip)
        emptyJob(QStringLiteral("skipjob"));
    if (aIsNone)
        emptyJob(QStringLiteral("none"));
    writer.writeEndElement(); // prep-actions
    writer.writeEndElement(); // prepare
    writer.writeEndDocument();

    RD_TRACE_AS(function.constData(), QStringLiteral("xml is %1").arg(QString::fromUtf8(xml)));
    // The writer fills xml directly, so the signal must wait until writeEndDocument has completed
    // the text.
    emit prepareXML(xml);
}

QT_WARNING_POP
