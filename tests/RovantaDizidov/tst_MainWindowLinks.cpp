// Links and web pages of the main window: the pseudo-URL dispatch, the
// pages of the preferences and of the feed, the system browser (a recording
// xdg-open first on PATH) with one thread per page, the update-failed box,
// the box that tells of an update whose updater was stopped, the graphics
// probe (Mesa under Xvfb) and the prepare-actions document.
#include "MainWindowFixture.h"
#include "NullUiFacade.h"
#include "RecordingBrowser.h"

#include "CaretakerConfiguration.h"
#include "CaretakerUpdater.h"
#include "DownloadFileCache.h"
#include "IniFile.h"
#include "LogCapture.h"
#include "RecordingNavUnitManager.h"
#include "RegisteredThread.h"
#include "ShowWebPageByURLThread.h"
#include "UiFacade.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>

namespace {

// Serves as the feed's own id and as the address the parser is told the feed came from. SetFeed()
// parses from memory, so nothing is fetched.
const QString kFeedUrl = QStringLiteral("https://ck.vorlix.com/ck/configuration");
// The pages have loopback addresses, and the recording browser notes an address without loading
// it.
const QString kStartPage = QStringLiteral("http://127.0.0.1:9/start");
const QString kNewItemsPage = QStringLiteral("http://127.0.0.1:9/new");

// Both texts go into the XML unescaped, so ids and links must not hold markup characters. An empty
// aLink gives an entry with an empty href, which is how the tests describe an entry without a
// page.
QString Entry(const QString& aId, const QString& aLink)
{
    return QStringLiteral("<entry><id>%1</id><link href=\"%2\"/></entry>").arg(aId, aLink);
}

void SetApp(const QString& aKey, const QString& aValue)
{
    // This changes the file alone; a manager that has already read its preferences needs
    // ReloadPreferences() afterwards.
    IniFile(SystemConfig::GetPrefsIniPath()).SetKeyValue(QStringLiteral("App"), aKey, aValue);
}

// The core manager's preferences are read again from the file the test wrote.
void ReloadPreferences(MainWindowFixture& aFixture)
{
    aFixture.Peer().Preferences().SetFilePath(SystemConfig::GetPrefsIniPath());
}

// Gives the core manager a feed made of the entries, in the locale given.
void SetFeed(MainWindowFixture& aFixture, const QString& aEntries, const QString& aLocale)
{
    // Owned by the manager. A second SetFeed() on the same fixture puts a new configuration in
    // place, and the earlier one lives on until the manager is deleted.
    auto* configuration = new CaretakerConfiguration(aLocale, QStringLiteral("1.0.0.0"), &aFixture.Manager());
    configuration->Parse(QStringLiteral("<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\">"
                                        "<id>%1</id>%2</feed>")
                             .arg(kFeedUrl, aEntries)
                             .toUtf8(),
                         kFeedUrl);
    aFixture.Peer().Configuration() = configuration;
    // The locale is given to the manager as well as to the configuration, so that the choice
    // between localized links and the feed agree on it.
    aFixture.Peer().Locale() = aLocale;
}

// Whether a captured line ("|code|level|function|text") is exactly
// "|level|function|text" after its code field.
bool HasLine(const QStringList& aLines, const QString& aLine)
{
    for (const QString& line : aLines) {
        // The search starts at 1 to step over the leading bar and stops at the one after the code.
        // For "|0|Debug|F|x" it gives 2, and the rest from there is "|Debug|F|x".
        const int field = line.indexOf(QLatin1Char('|'), 1);
        // The whole rest must be equal, so a longer text does not match. A line without a second
        // bar gives -1 and is passed over.
        if (field > 0 && line.midRef(field) == aLine)
            return true;
    }
    return false;
}

// Counts through the registry of running threads and not through the window's children, so it also
// tells when the work of a thread is over, whoever owns it.
int BrowserThreads()
{
    int count = 0;
    for (RegisteredThread* thread : RegisteredThread::Threads())
        count += thread->Name() == QLatin1String("ShowWebPageByURLThread") ? 1 : 0;
    return count;
}

// What the update-failed box showed and how it was answered.
struct BoxSeen
{
    // Stays false when no box came up, which tells that case from a box whose values equal the
    // defaults below. The values are copied while the box is on screen, because it may be deleted
    // once it is answered.
    bool found = false;
    QStringList buttons;
    QString defaultButton;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
};

// A web-UI controller that only records what it is told and whether its
// unloadPlugin signal went out.
class ClosingFacade : public NullUiFacade
{
public:
    explicit ClosingFacade(QObject* aParent) : NullUiFacade(aParent)
    {
        // The count goes through a real connection. If the window blocks the signals or
        // disconnects them before closing the view, it stays 0 although CloseWebView() emits.
        connect(this, &UiFacade::unloadPlugin, this, [this] { ++unloads; });
    }
    QStringList calls;
    int unloads = 0;

    void CloseWebView(bool aUnload) override
    {
        calls << QStringLiteral("CloseWebView(%1)").arg(aUnload ? 1 : 0);
        // The real controller asks for its unloading here.
        emit unloadPlugin();
    }
    bool IsDesktopAppActive() const override { return true; }
};

} // namespace

// A typical test writes preferences or a feed, calls one slot of the window and then looks at up
// to three traces: the captured log lines, the browser threads among the window's children, and
// the addresses the recording browser was started with. The browser object is shared by all tests,
// so its record is emptied before each test and each data row. Tests that meet a modal box start a
// timer first, because the call under test returns only once the box is answered.
class tst_MainWindowLinks : public QObject
{
    Q_OBJECT

    RecordingBrowser iBrowser;

    QStringList Opened() const { return iBrowser.Opened(); }
    void ForgetOpened() const { iBrowser.ForgetOpened(); }

    // Runs the update-failed box and answers it with the named button, or
    // closes it with Escape when aButton is empty; saves a screenshot.
    BoxSeen AnswerBox(MainWindow& aWindow, bool aRetry, const QString& aButton, const QString& aShot);

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void dispatch_data();
    void dispatch();
    void pageByKey_data();
    void pageByKey();
    void localizedFeedLinks_data();
    void localizedFeedLinks();
    void onePerPageAndEachDeleted();
    void threadWithoutUrl();
    void communityContentPage();
    void communityEntryFromOutside_data();
    void communityEntryFromOutside();
    void installUpdate();
    void installUpdateRefusedKeepsThePage();
    void downloadPageWithoutStartPage();
    void updateFailedBox_data();
    void updateFailedBox();
    void cancelCriticalUpdateSaysGoodbye();
    void stoppedUpdateBox();
    void graphicsProbe();
    void prepareDocument_data();
    void prepareDocument();
    void prepareDocumentWithoutDevice();
};

void tst_MainWindowLinks::initTestCase()
{
    // When this fails, Qt Test runs none of the test functions, so no test can reach a real
    // browser.
    QVERIFY(iBrowser.Install());
}

void tst_MainWindowLinks::init()
{
    // Tests compare the complete list of opened pages, so one left from an earlier row would fail
    // the next.
    ForgetOpened();
}

// The window's exit paths ask the application to quit. Outside an
// application loop that request stays pending and would end every later
// modal loop at once; one pass of the application loop takes it.
void tst_MainWindowLinks::cleanup()
{
    // Ends the loop below on its first pass; without the timer exec() would not return when no
    // quit was pending.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

// --- dispatch -------------------------------------------------------------------

void tst_MainWindowLinks::dispatch_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("desktop");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("line");   // onLinkClicked's line after "opening link"
    QTest::addColumn<QString>("opened"); // the page the browser gets, or empty
    QTest::addColumn<bool>("dropped");   // the "not a web page" warning

    const QString link = QStringLiteral("|Debug|MainWindow::onLinkClicked|showing link");
    // The query is there to show that an address reaches the browser whole.
    const QString page = QStringLiteral("https://127.0.0.1:9/page?a=1");
    QTest::newRow("new items") << "http://newitems/" << false << 0
                               << "|Debug|MainWindow::onLinkClicked|showing new items page" << "" << false;
    // The special links are matched by their exact text. In capitals the link is an ordinary web
    // address, and QUrl writes scheme and host in lower case, which is what the browser gets.
    QTest::newRow("new items in capitals: an ordinary link")
        << "HTTP://NEWITEMS/" << false << 0 << link << "http://newitems/" << false;
    QTest::newRow("download page without final slash: an ordinary link")
        << "http://vldownloadpage" << false << 0 << link << "http://vldownloadpage" << false;
    // The page is the start page of the preferences with the fragment added.
    QTest::newRow("download page") << "http://vldownloadpage/" << false << 0
                                   << "|Debug|MainWindow::onLinkClicked|showing download page" << kStartPage + "#dl-mac"
                                   << false;
    QTest::newRow("support site") << "http://supportsite/" << false << 0
                                  << "|Debug|MainWindow::onLinkClicked|showing support site"
                                  << "http://127.0.0.1:9/faq" << false;
    // The log line is written before the state matters: the link is recognised, but in this state
    // no page opens.
    QTest::newRow("support site without internet")
        << "http://supportsite/" << false << int(CheckInternetDizidovion)
        << "|Debug|MainWindow::onLinkClicked|showing support site" << "" << false;
    // The link is recognised, but the feed of this test has no menu item, so there is no page to
    // open. communityContentPage() has the case with one.
    QTest::newRow("community content") << "http://pcmi/" << false << 0
                                       << "|Trace|MainWindow::onLinkClicked|Starting pcmi" << "" << false;
    QTest::newRow("ordinary page") << page << false << 0 << link << page << false;
    QTest::newRow("ordinary page without internet") << page << false << int(CheckInternetDizidovion) << link << ""
                                                    << false;
    // With the desktop flag an ordinary page is left to the web UI. The support site differs:
    // localizedFeedLinks() asks for it with the flag set and still expects the browser.
    QTest::newRow("ordinary page for the web UI") << page << true << 0 << link << "" << false;
    // Schemes other than http and https are dropped with a warning. The script link shows that the
    // web UI's side has the same limit.
    QTest::newRow("file link") << "file:///etc/passwd" << false << 0 << link << "" << true;
    QTest::newRow("script link for the web UI") << "javascript:alert(1)" << true << 0 << link << "" << true;
    QTest::newRow("relative link") << "pages/x.html" << false << 0 << link << "" << true;
    // An empty link counts as no web page here, while an empty preference value in pageByKey()
    // passes without the warning.
    QTest::newRow("empty link") << "" << false << 0 << link << "" << true;
}

void tst_MainWindowLinks::dispatch()
{
    QFETCH(QString, link);
    QFETCH(bool, desktop);
    QFETCH(int, state);
    QFETCH(QString, line);
    QFETCH(QString, opened);
    QFETCH(bool, dropped);

    MainWindowFixture fixture;
    // The order matters: the preference is written, then the manager reads the file again, and the
    // link is clicked last.
    SetApp(QStringLiteral("getstartpage"), kStartPage);
    ReloadPreferences(fixture);
    SetFeed(fixture, Entry(QStringLiteral("urlitem:supportfaq:en_GB"), QStringLiteral("http://127.0.0.1:9/faq")),
            QStringLiteral("en_GB"));
    fixture.Peer().State() = ApplicationState(state);
    LogCapture log;
    log.Text();

    fixture.window->onLinkClicked(link, desktop);

    // A page for the browser gets a thread of its own at once; the download
    // page is opened from the main thread.
    const bool threaded = !opened.isEmpty() && link != QLatin1String("http://vldownloadpage/");
    // Checked before any event processing. A finished thread is deleted through the main thread's
    // event loop, so even a very quick one is still a child at this point.
    QCOMPARE(fixture.window->findChildren<ShowWebPageByURLThread*>().size(), threaded ? 1 : 0);
    const QStringList lines = log.Lines();
    QVERIFY2(HasLine(lines, QStringLiteral("|Trace|MainWindow::onLinkClicked|opening link: ") + link),
             qPrintable(lines.join('\n')));
    QVERIFY2(HasLine(lines, line), qPrintable(lines.join('\n')));
    // The two filters apply to the same line, so a warning about something else does not count as
    // a dropped link.
    QCOMPARE(!lines.filter(QStringLiteral("|Warning|")).filter(QStringLiteral("not a web page, dropped")).isEmpty(),
             dropped);
    if (!opened.isEmpty())
        QTRY_COMPARE(Opened(), QStringList{opened});
    // Waits for the threads to end, so that a late browser start is seen by the comparison that
    // follows.
    QTRY_COMPARE(BrowserThreads(), 0);
    // The wait above is content with the first page. This second look finds a page opened twice,
    // or one opened where none was expected.
    QCOMPARE(Opened(), opened.isEmpty() ? QStringList() : QStringList{opened});
    QVERIFY(!fixture.window->IsExiting());
}

void tst_MainWindowLinks::pageByKey_data()
{
    QTest::addColumn<QString>("value"); // "<absent>": no key
    // Absent and empty are different cases, so a missing key needs a marker of its own.
    QTest::addColumn<bool>("dropped");
    QTest::newRow("absent") << "<absent>" << false;
    QTest::newRow("empty: left to the web UI's gate") << "" << false;
    QTest::newRow("web page") << kNewItemsPage << false;
    QTest::newRow("local file") << "file:///etc/passwd" << true;
    QTest::newRow("relative") << "new.html" << true;
}

// The new-items page goes to the web UI, never to the browser; a page that
// is not http or https does not go anywhere.
void tst_MainWindowLinks::pageByKey()
{
    QFETCH(QString, value);
    QFETCH(bool, dropped);
    MainWindowFixture fixture;
    if (value != QLatin1String("<absent>"))
        SetApp(QStringLiteral("NewItemsPage"), value);
    ReloadPreferences(fixture);
    LogCapture log;
    log.Text();
    fixture.window->onLinkClicked(QStringLiteral("http://newitems/"), false);
    const QStringList lines = log.Lines();
    // The number of warnings is compared, not just their presence: a dropped page is reported
    // once.
    QCOMPARE(lines.filter(QStringLiteral("|Warning|MainWindow::ShowWebPageByKey|not a web page, dropped")).size(),
             dropped ? 1 : 0);
    QVERIFY(fixture.window->findChildren<ShowWebPageByURLThread*>().isEmpty());
    QVERIFY(Opened().isEmpty());
}

// --- the feed's localized links ------------------------------------------------------

void tst_MainWindowLinks::localizedFeedLinks_data()
{
    QTest::addColumn<QString>("entries");
    QTest::addColumn<QString>("opened");
    const QString localized = QStringLiteral("http://127.0.0.1:9/faq/de");
    const QString plain = QStringLiteral("http://127.0.0.1:9/faq");
    // The plain entry comes first in the feed and the localized one still wins, so the order of
    // entries does not decide.
    QTest::newRow("both: the localized one")
        << Entry("urlitem:supportfaq:", plain) + Entry("urlitem:supportfaq:de_DE", localized) << localized;
    // A localized entry with an empty link counts as missing, and the plain link is used.
    QTest::newRow("localized one empty") << Entry("urlitem:supportfaq:de_DE", "") + Entry("urlitem:supportfaq:", plain)
                                         << plain;
    QTest::newRow("another locale only: the plain one")
        << Entry("urlitem:supportfaq:en_GB", localized) + Entry("urlitem:supportfaq:", plain) << plain;
    // The id has to match in full: "urlitem:support:" does not answer for "urlitem:supportfaq:".
    QTest::newRow("neither") << Entry("urlitem:support:", plain) << "";
    QTest::newRow("no menu items, no entries") << QString() << "";
}

void tst_MainWindowLinks::localizedFeedLinks()
{
    QFETCH(QString, entries);
    QFETCH(QString, opened);
    MainWindowFixture fixture;
    SetFeed(fixture, entries, QStringLiteral("de_DE"));
    fixture.window->onLinkClicked(QStringLiteral("http://supportsite/"), true);
    // A page for the browser gets its thread during the call, so with no thread at this point
    // nothing can open later and there is nothing to wait for.
    if (opened.isEmpty()) {
        QVERIFY(fixture.window->findChildren<ShowWebPageByURLThread*>().isEmpty());
        return;
    }
    QTRY_COMPARE(Opened(), QStringList{opened});
}

// --- the browser threads -----------------------------------------------------------

void tst_MainWindowLinks::onePerPageAndEachDeleted()
{
    MainWindowFixture fixture;
    QStringList pages;
    for (int i = 0; i < 5; ++i)
        pages << QStringLiteral("http://127.0.0.1:9/page%1").arg(i);
    for (const QString& page : pages)
        fixture.window->onShowWebPage(page);
    // Five requests in a row must give five threads; a later page neither replaces nor waits for
    // an earlier one.
    QCOMPARE(fixture.window->findChildren<ShowWebPageByURLThread*>().size(), pages.size());
    QTRY_COMPARE(Opened().size(), pages.size());
    QStringList seen = Opened();
    // The threads run side by side and may reach the browser in any order. The names page0 to
    // page4 are already in sorted order in the expected list.
    seen.sort();
    QCOMPARE(seen, pages);
    // Each thread is deleted, on the main thread, once it has finished.
    QTRY_VERIFY(fixture.window->findChildren<ShowWebPageByURLThread*>().isEmpty());
    // The registry must be empty as well: a thread that is deleted but still registered would show
    // here.
    QCOMPARE(BrowserThreads(), 0);
}

void tst_MainWindowLinks::threadWithoutUrl()
{
    LogCapture log;
    log.Text();
    // On the stack and without an owner, so the test has to wait for its end: destroying a QThread
    // that still runs aborts the program.
    ShowWebPageByURLThread thread(nullptr);
    // Created before the thread starts, so a very early finish is not missed.
    QSignalSpy finished(&thread, &QThread::finished);
    thread.OpenUrl(QUrl());
    QVERIFY(finished.wait(10000));
    // With an empty QUrl the line ends after "URL: ", and the exact comparison in HasLine() makes
    // sure that nothing follows.
    QVERIFY(HasLine(log.Lines(), QStringLiteral("|Information|ShowWebPageByURLThread::run|URL: ")));
    QTest::qWait(200); // room for a browser start that must not happen
    QVERIFY(Opened().isEmpty());
}

void tst_MainWindowLinks::communityContentPage()
{
    MainWindowFixture fixture;
    // Without a feed, or with one without menu items, nothing opens.
    fixture.window->onOpenPCMI(false);
    // This feed has a link entry but no menu entry, so it gives the menu nothing.
    SetFeed(fixture, Entry(QStringLiteral("urlitem:support:"), QStringLiteral("http://127.0.0.1:9/care")),
            QStringLiteral("en_GB"));
    // Menu entries are taken from the parsed feed by this call, so it has to follow each
    // SetFeed(). Link entries work without it, as in localizedFeedLinks().
    fixture.Peer().Configuration()->ProcessItems(fixture.Peer().Preferences(), QString());
    fixture.window->onOpenPCMI(false);
    QVERIFY(fixture.window->findChildren<ShowWebPageByURLThread*>().isEmpty());

    SetFeed(fixture, Entry(QStringLiteral("menuitem:2:mycontent:"), QStringLiteral("http://127.0.0.1:9/mine")),
            QStringLiteral("en_GB"));
    fixture.Peer().Configuration()->ProcessItems(fixture.Peer().Preferences(), QString());
    // The community-content action opens its page whatever the state.
    fixture.Peer().State() = CheckInternetDizidovion;
    // In the same state the support site of dispatch() stays closed, so the state check must not
    // be moved to a place that all links share.
    fixture.window->onOpenPCMI(false);
    QTRY_COMPARE(Opened(), QStringList{QStringLiteral("http://127.0.0.1:9/mine")});
}

// "Manage community content" asked for from the desktop (the launcher's
// action, where no tray shows the menu): its page, when the menu has the
// entry and the feed names the page; else the program is shown, which
// before a feed names any page (the default feed lists its entries without
// links) is the message that says why no page comes.
void tst_MainWindowLinks::communityEntryFromOutside_data()
{
    QTest::addColumn<bool>("inMenu");
    QTest::addColumn<QString>("link"); // the feed's link of the entry
    QTest::addColumn<bool>("opens");
    QTest::newRow("in the menu, with its page") << true << "http://127.0.0.1:9/mine" << true;
    // The entry is in the menu but its link is empty, so the message has to come instead of a
    // page.
    QTest::newRow("in the menu, the feed names no page for it") << true << "" << false;
    // Here the feed does name a page, but an entry that the menu does not show must not open it.
    QTest::newRow("not in the menu") << false << "http://127.0.0.1:9/mine" << false;
}

void tst_MainWindowLinks::communityEntryFromOutside()
{
    QFETCH(bool, inMenu);
    QFETCH(QString, link);
    QFETCH(bool, opens);
    MainWindowFixture fixture;
    SetFeed(fixture,
            Entry(QStringLiteral("menuitem:1:myvorlix:"), QString())
                + Entry(QStringLiteral("menuitem:2:mycontent:"), link),
            QStringLiteral("en_GB"));
    fixture.Peer().Configuration()->ProcessItems(fixture.Peer().Preferences(), QString());
    // Marks the window as started without running onStart(), so the test has the menu without the
    // rest of the start sequence.
    fixture.window->SetStarted(true);
    // The menu comes with the icon, so the icon has to exist before the entry's visibility is set.
    fixture.window->CreateTrayIcon();
    fixture.window->SetPCMIVisible(inMenu);
    // Searches again on each call, so every check sees the boxes that exist at that moment.
    const auto messages = [&fixture] {
        return fixture.window->findChildren<QMessageBox*>(QStringLiteral("NoPageMessage"));
    };

    fixture.window->ChooseMenuEntry(QLatin1String(MainWindow::kCommunityEntry));
    if (opens) {
        QTRY_COMPARE(Opened(), QStringList{link});
        QVERIFY(messages().isEmpty());
        return;
    }
    // The message is there as soon as the call returns and exists once.
    QCOMPARE(messages().size(), 1);
    QVERIFY(messages().first()->isVisible());
    // Telling why no page comes must not bring up the web UI.
    QVERIFY(!fixture.window->Facade());
    QCOMPARE(BrowserThreads(), 0);
    QVERIFY(Opened().isEmpty());
}

// --- update links and the update-failed box ---------------------------------------------

void tst_MainWindowLinks::installUpdate()
{
    MainWindowFixture fixture;
    // This copy is the installed application.
    const QString application = QDir(fixture.iFolder.path()).filePath(QStringLiteral("Installed.app/Contents"));
    QVERIFY(QDir().mkpath(application + QStringLiteral("/MacOS")));
    // A small executable script takes the installer's place inside the application folder, so that
    // the folder looks like a complete installation.
    QFile installer(application + QStringLiteral("/MacOS/PackageInstaller"));
    QVERIFY(installer.open(QIODevice::WriteOnly));
    installer.write("#!/bin/sh\n");
    installer.close();
    QVERIFY(installer.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    fixture.Manager().SetApplicationPath(application);
    // Running path and installed path are the same, so the update is not refused.
    // installUpdateRefusedKeepsThePage() sets an installed path elsewhere and gets the refusal.
    fixture.Manager().SetInstalledApplicationPath(application);
    // Made without a parent, so its deletion can come only from the window. The guarded pointer
    // shows when that happens.
    QPointer<ClosingFacade> facade = new ClosingFacade(nullptr);
    fixture.window->SetUiFacade(facade);
    QSignalSpy disconnected(fixture.window.get(), &MainWindow::browserDisconnected);
    LogCapture log;
    log.Text();
    fixture.window->onUpdateApplication(QStringLiteral("http://installupdate/"));
    // The web view closed, the controller dropped without its unloadPlugin
    // going out, and only then the update started (no updater here).
    QVERIFY(!fixture.window->Facade());
    // The window has let the controller go, but the object is still there: its deletion is
    // deferred, which keeps it valid for the calls below.
    QVERIFY(facade);
    QCOMPARE(facade->calls, QStringList{QStringLiteral("CloseWebView(1)")});
    // CloseWebView() does emit unloadPlugin, so 0 means the window had cut the controller's
    // signals before closing the view. Otherwise the unloading path would run in the middle of the
    // update.
    QCOMPARE(facade->unloads, 0);
    const QStringList lines = log.Lines();
    QVERIFY(HasLine(lines, QStringLiteral("|Debug|MainWindow::onLinkClicked|Starting application update")));
    // The message comes from the start of the update itself, which shows that the path was
    // followed to its end.
    QVERIFY2(!lines.filter(QStringLiteral("Updater or cached not set bailing out")).isEmpty(),
             qPrintable(lines.join('\n')));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!facade);
    // Dropping the controller for an update must not be reported as the browser having gone away.
    QCOMPARE(disconnected.size(), 0);
}

void tst_MainWindowLinks::installUpdateRefusedKeepsThePage()
{
    // Run from a build folder: the page stays, the user reads why, and the
    // program goes on.
    MainWindowFixture fixture;
    fixture.Manager().SetInstalledApplicationPath(
        QDir(fixture.iFolder.path()).filePath(QStringLiteral("opt/Vorlix Rovanta Dizidov.app/Contents")));
    // Updater and cache are both set, so that the refusal is what stops the update and not a
    // missing part, as in installUpdate().
    fixture.Peer().Updater() = new CaretakerUpdater(QStringLiteral("en_GB"), QStringLiteral("1.0.0.0"), false, &fixture.Manager());
    fixture.Peer().DownloadCache() =
        new DownloadFileCache(nullptr, QDir(fixture.iFolder.path()).filePath(QStringLiteral("cache")), &fixture.Manager());
    QPointer<ClosingFacade> facade = new ClosingFacade(nullptr);
    fixture.window->SetUiFacade(facade);
    QSignalSpy exits(&fixture.Manager(), &CaretakerManager::exitApp);
    BoxSeen seen;
    // The call below blocks in the box's own event loop, so the answer has to come from a timer
    // that was started before it.
    QTimer answer;
    answer.setInterval(20);
    connect(&answer, &QTimer::timeout, this, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            // Other top-level widgets, and boxes that exist but are not shown, are passed over;
            // the next tick looks again.
            if (!box || !box->isVisible())
                continue;
            // Stopped before the key press, so that no further tick acts on a box that is already
            // closing.
            answer.stop();
            seen.found = true;
            seen.text = box->text();
            seen.title = box->windowTitle();
            seen.icon = box->icon();
            QTest::keyClick(box, Qt::Key_Return);
            return;
        }
    });
    answer.start();
    // Returns only when the box has been answered, so all of the values in seen are filled in by
    // then.
    fixture.window->onUpdateApplication(QStringLiteral("http://installupdate/"));
    QVERIFY(seen.found);
    QCOMPARE(seen.title, QStringLiteral("Rovanta Dizidov"));
    QCOMPARE(seen.icon, QMessageBox::Warning);
    // The box must carry the manager's own reason word for word, so the expected text is built
    // from it.
    QCOMPARE(seen.text, QStringLiteral("Rovanta Dizidov cannot install this update.\n\n") + fixture.Manager().ApplicationUpdateRefusal());
    QVERIFY(seen.text.contains(QStringLiteral("updates install into the installed application")));
    // The reverse of installUpdate(): the same controller is still in place, was not told to
    // close, and no exit was asked for.
    QCOMPARE(fixture.window->Facade(), facade.data());
    QCOMPARE(facade->calls, QStringList());
    QCOMPARE(exits.size(), 0);
    QVERIFY(!fixture.window->IsExiting());
    // The controller has no parent and is deleted by the test, so the window must let go of it
    // first.
    fixture.window->SetUiFacade(nullptr);
    delete facade;
}

void tst_MainWindowLinks::downloadPageWithoutStartPage()
{
    MainWindowFixture fixture;
    LogCapture log;
    log.Text();
    fixture.window->onLinkClicked(QStringLiteral("http://vldownloadpage/"), false);
    QVERIFY(HasLine(log.Lines(), QStringLiteral(
        "|Warning|MainWindow::ShowRVLDownloadPage|URL to download updates from website is not defined in Prefs file")));
    // With no page to send the user to, the program must go on. With a start page, Download in the
    // update-failed box opens the page and quits.
    QVERIFY(!fixture.window->IsExiting());
    // Time for a browser start that must not happen.
    QTest::qWait(200);
    QVERIFY(Opened().isEmpty());
}

BoxSeen tst_MainWindowLinks::AnswerBox(MainWindow& aWindow, bool aRetry, const QString& aButton, const QString& aShot)
{
    BoxSeen seen;
    // The box runs its own event loop inside onShowRVLDownloadPage(), and this timer is served by
    // that loop. It polls every 20 ms until a visible box exists, reads it, then answers it.
    QTimer answer;
    answer.setInterval(20);
    connect(&answer, &QTimer::timeout, this, [&] {
        QMessageBox* box = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* candidate = qobject_cast<QMessageBox*>(widget); candidate && candidate->isVisible())
                box = candidate;
        if (!box)
            return;
        // One answer per box: without the stop, the next tick could read and answer again while
        // the box closes.
        answer.stop();
        seen.found = true;
        for (QAbstractButton* button : box->buttons())
            seen.buttons << button->text();
        // A box may have no default button; the text then stays empty.
        seen.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        seen.text = box->text();
        seen.format = box->textFormat();
        seen.icon = box->icon();
        seen.title = box->windowTitle();
        box->grab().save(aShot);
        if (aButton.isEmpty()) {
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        // Clicking by label also covers labels the box does not have: nothing is clicked then, and
        // the call below would stay blocked.
        for (QAbstractButton* button : box->buttons())
            if (button->text() == aButton)
                button->click();
    });
    answer.start();
    // The text contains markup on purpose: the rows expect it unchanged in the log, and the box
    // has to use plain text. The call returns after the answer.
    aWindow.onShowRVLDownloadPage(aRetry, 0x02000034, QStringLiteral("<b>copy failed</b>"));
    return seen;
}

void tst_MainWindowLinks::updateFailedBox_data()
{
    QTest::addColumn<bool>("retry");
    QTest::addColumn<QString>("button"); // empty: Escape
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("stateAfter");
    QTest::addColumn<bool>("exiting");
    QTest::addColumn<QString>("error"); // the Error line's code and text

    // arg() writes the code in decimal, so the expected line begins with |33554484|, the decimal
    // form of 0x02000034.
    const QString failed = QStringLiteral("|%1|Error|MainWindow::onInstallerCopyFailed|<b>copy failed</b>").arg(0x02000034);
    // A retry is logged under a code of its own, 100663338 in decimal, with the original error
    // text at the end.
    const QString retried =
        QStringLiteral("|%1|Error|MainWindow::onInstallerCopyFailed|Updating failed, retry selected by user, Error is "
                       "<b>copy failed</b>")
            .arg(0x0600002A);
    QTest::newRow("Retry starts the update again")
        << true << "Retry" << int(BusyCaching) << int(BusyCaching) << false << retried;
    // Download ends the program, with or without Retry on offer. No device is connected here, so
    // the manager is gone after it and the state columns are not compared.
    QTest::newRow("Download opens the page and quits") << true << "Download" << 0 << 0 << true << failed;
    QTest::newRow("Download without Retry") << false << "Download" << 0 << 0 << true << failed;
    // Cancel depends on the state: BusyCaching becomes PausedDownloads, CriticalUpdateAvailable
    // quits, and UpdateAvailable stays as it is.
    QTest::newRow("Cancel while caching pauses the downloads")
        << false << "Cancel" << int(BusyCaching) << int(PausedDownloads) << false << failed;
    // Offered together with Retry as the default button, so this row also shows that Escape does
    // not fall to the default.
    QTest::newRow("Escape while caching is Cancel")
        << true << "" << int(BusyCaching) << int(PausedDownloads) << false << failed;
    QTest::newRow("Cancel with a critical update quits")
        << true << "Cancel" << int(CriticalUpdateAvailable) << int(CriticalUpdateAvailable) << true << failed;
    QTest::newRow("Cancel otherwise does nothing more")
        << false << "Cancel" << int(UpdateAvailable) << int(UpdateAvailable) << false << failed;
}

void tst_MainWindowLinks::updateFailedBox()
{
    QFETCH(bool, retry);
    QFETCH(QString, button);
    QFETCH(int, state);
    QFETCH(int, stateAfter);
    QFETCH(bool, exiting);
    QFETCH(QString, error);

    MainWindowFixture fixture;
    SetApp(QStringLiteral("getstartpage"), kStartPage);
    ReloadPreferences(fixture);
    // Set before the box opens, because the answer is acted on according to this state.
    fixture.Peer().State() = ApplicationState(state);
    LogCapture log;
    log.Text();

    const QString shot = QDir(fixture.iFolder.path()).filePath(QStringLiteral("update-failed.png"));
    const BoxSeen seen = AnswerBox(*fixture.window, retry, button, shot);

    QVERIFY(seen.found);
    // Download and Cancel are in both forms of the box; Retry is the third button, there only when
    // a retry is allowed.
    QCOMPARE(seen.buttons.size(), retry ? 3 : 2);
    for (const char* name : {"Download", "Cancel"})
        QVERIFY(seen.buttons.contains(QLatin1String(name)));
    QCOMPARE(seen.buttons.contains(QStringLiteral("Retry")), retry);
    // Return takes the default, so it means Retry when that is offered and otherwise Download.
    QCOMPARE(seen.defaultButton, retry ? QStringLiteral("Retry") : QStringLiteral("Download"));
    QCOMPARE(seen.icon, QMessageBox::Warning);
    QCOMPARE(seen.title, QStringLiteral("Rovanta Dizidov"));
    QCOMPARE(seen.format, Qt::PlainText);
    QVERIFY(seen.text.startsWith(retry ? QStringLiteral("Something went wrong while applying the latest update")
                                       : QStringLiteral("Something went wrong while downloading the latest update")));
    QVERIFY(seen.text.contains(QStringLiteral("Rovanta Dizidov.\n\nClick ")));
    QVERIFY(QFileInfo(shot).size() > 0);

    const QStringList lines = log.Lines();
    QVERIFY2(!lines.filter(error).isEmpty(), qPrintable(lines.join('\n')));
    // A single Error line: a retry logs its own text in place of the plain failure, not in
    // addition to it.
    QCOMPARE(lines.filter(QStringLiteral("|Error|")).size(), 1);
    // Retry is the one answer that starts the update again. Without an updater in this fixture
    // that start ends in this message, which serves as proof that it was reached.
    QCOMPARE(!lines.filter(QStringLiteral("Updater or cached not set bailing out")).isEmpty(), button == "Retry");
    QCOMPARE(fixture.window->IsExiting(), exiting);
    // After an exit without a device the manager no longer exists, so the state can be compared
    // only in the rows that go on.
    if (fixture.window->Manager())
        QCOMPARE(int(fixture.Manager().State()), stateAfter);
    if (button == QLatin1String("Download"))
        QTRY_COMPARE(Opened(), QStringList{kStartPage + "#dl-mac"});
    // The box goes with the next deferred deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A box left behind would stay a child of the window for the rest of the program's run.
    QVERIFY(fixture.window->findChildren<QMessageBox*>().isEmpty());
}

void tst_MainWindowLinks::cancelCriticalUpdateSaysGoodbye()
{
    MainWindowFixture fixture;
    DeviceNav device(L"tb0000k00001", L"usbid", 0x7E2D, 0x564C);
    device.SetState(Dizidoved);
    auto* deviceManager = new RecordingNavUnitManager(device, 0x564C, &fixture.Manager());
    // Set together with the Dizidoved state above, before the manager gets this device, so the
    // exit finds a device that it has to tell goodbye.
    deviceManager->talking = true;
    fixture.Peer().DeviceManager() = deviceManager;
    fixture.Peer().State() = CriticalUpdateAvailable;
    // Checks the setup first: if the manager did not see the device as Dizidoved, the exit would
    // have nobody to wait for and the checks below would fail for another reason.
    QVERIFY(fixture.Manager().Device().IsDizidoved());

    const BoxSeen seen = AnswerBox(*fixture.window, false, QStringLiteral("Cancel"),
                                   QDir(fixture.iFolder.path()).filePath(QStringLiteral("critical.png")));
    QVERIFY(seen.found);
    QVERIFY(fixture.window->IsExiting());
    // The goodbye goes to the device; the exit waits for its answer.
    QVERIFY2(deviceManager->calls.contains(QStringLiteral("StopDevice(1)")), qPrintable(deviceManager->calls.join(',')));
    // In updateFailedBox() the same answer without a device lets the manager go at once. Here it
    // has to live on, because the device's goodbye arrives through it.
    QVERIFY(fixture.window->Manager());
}

void tst_MainWindowLinks::stoppedUpdateBox()
{
    // The core manager tells, at the start, of an update whose updater was
    // stopped: a box says it as it is, without holding the program up, and
    // goes once closed.
    MainWindowFixture fixture;
    // The tag at the end shows whether the box takes the text as it is: it must come back
    // unchanged.
    const QString text = QStringLiteral("The updater was stopped while it installed version 1.1 of Rovanta Dizidov. "
                                        "The installation went on without it: version 1.1 is installed now. <b>1</b>");
    // The slot runs during the emit, so the box is already a child of the window on the next line,
    // and the emit returns without waiting for an answer.
    emit fixture.Manager().stoppedUpdateReported(text);
    QList<QMessageBox*> boxes = fixture.window->findChildren<QMessageBox*>();
    QCOMPARE(boxes.size(), 1);
    QPointer<QMessageBox> box = boxes.first();
    QTRY_VERIFY(box->isVisible());
    QCOMPARE(box->text(), text);
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->windowTitle(), QStringLiteral("Rovanta Dizidov"));
    QCOMPARE(box->icon(), QMessageBox::Information);
    QCOMPARE(box->buttons().size(), 1);
    QTest::keyClick(box, Qt::Key_Return);
    // The polling processes events, deferred deletions included, so no separate delivery is needed
    // before the box is gone.
    QTRY_VERIFY(!box);
}

// --- graphics probe -------------------------------------------------------------------

void tst_MainWindowLinks::graphicsProbe()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("the graphics probe needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    // The driver's own texts, read independently of the window.
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext reference;
    // Without a context there is nothing to compare the probe with, so the test is skipped and not
    // failed.
    if (!reference.create() || !reference.makeCurrent(&surface))
        QSKIP("no OpenGL context on this display");
    QOpenGLFunctions* gl = reference.functions();
    // glGetString() answers for the current context, so the texts must be read before
    // doneCurrent().
    const auto text = [gl](GLenum aName) { return QString::fromLatin1(reinterpret_cast<const char*>(gl->glGetString(aName))); };
    const QString expected = text(GL_VENDOR) + ' ' + text(GL_RENDERER) + ' ' + text(GL_VERSION);
    // Released before the probe runs, so that the later check for a current context speaks of what
    // the probe left behind and not of this one.
    reference.doneCurrent();

    MainWindowFixture fixture;
    fixture.window->winId(); // the native window the probe draws on
    LogCapture log;
    log.Text();
    QVERIFY(fixture.window->TestOpenGLSupport());
    // Vendor, renderer and version, joined by single spaces in this order.
    QCOMPARE(fixture.Peer().Graphics().openGL, expected);
    const QStringList lines = log.Lines();
    QVERIFY2(HasLine(lines, QStringLiteral("|Debug|MainWindow::OpenGLSupport|the opengl context is 1")),
             qPrintable(lines.join('\n')));
    QVERIFY(!lines.filter(QStringLiteral("|Debug|MainWindow::OpenGLSupport|version of opengl supported is ")).isEmpty());
    // The probe must release its context, or later drawing code in this thread would find a
    // foreign one current.
    QVERIFY(!QOpenGLContext::currentContext());

    // Once per run: a second call neither probes nor reports.
    fixture.Peer().Graphics().openGL = QStringLiteral("kept");
    QVERIFY(fixture.window->TestOpenGLSupport());
    // The marker would have been overwritten if the second call had probed again.
    QCOMPARE(fixture.Peer().Graphics().openGL, QStringLiteral("kept"));
    // Reading the log takes its lines out: those of the first probe went with the read above, so a
    // line found here would come from the second call.
    QVERIFY(log.Lines().filter(QStringLiteral("MainWindow::OpenGLSupport")).isEmpty());
}

// --- prepare-actions document ------------------------------------------------------------

void tst_MainWindowLinks::prepareDocument_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("skip");
    QTest::addColumn<bool>("none");
    QTest::addColumn<QString>("jobs"); // the lines inside "prep-actions", or "<empty>"

    // The expected text is compared byte for byte, so indentation and line ends in these templates
    // are part of the document's form.
    const QString download = QStringLiteral(
        "        <prep-action jobid=\"1\">\n"
        "            <download mount=\"0\" xmlns=\"http://www.vorlix.com/ns/csl/devices/actions/1.0\">\n"
        "                <source-url>%1</source-url>\n"
        "                <header-accept>application/vlpkg-1.0</header-accept>\n"
        "                <dest-file>%2</dest-file>\n"
        "            </download>\n"
        "        </prep-action>\n");
    // The number counts the jobs written, not their kind: "none" is 3 after a download and a skip,
    // 2 after a skip alone, and 1 by itself.
    const QString job = QStringLiteral("        <prep-action jobid=\"%1\">\n"
                                       "            <%2 xmlns=\"http://www.vorlix.com/ns/csl/devices/actions/1.0\"/>\n"
                                       "        </prep-action>\n");
    // The destination is the inbox of device M1 plus the part of the address after its last slash.
    QTest::newRow("web address") << "http://127.0.0.1/b/pkg.vlpkg" << false << false
                                 << download.arg("http://127.0.0.1/b/pkg.vlpkg", "/device/M1/inbox/pkg.vlpkg");
    // Backslashes become slashes and the path turns into a file address. The name pkg.vlpkg is cut
    // off after that change, so the destination has the same form as for a web address.
    QTest::newRow("local path with backslashes, all jobs")
        << "C:\\dir\\pkg.vlpkg" << true << true
        << download.arg("file:///C:/dir/pkg.vlpkg", "/device/M1/inbox/pkg.vlpkg") + job.arg("2", "skipjob")
               + job.arg("3", "none");
    // The extension is compared with its case, so no download job is written and the skip job
    // takes number 1.
    QTest::newRow("upper-case extension does not count")
        << "http://127.0.0.1/b/pkg.VLPKG" << true << true << job.arg("1", "skipjob") + job.arg("2", "none");
    QTest::newRow("lone none job") << "" << false << true << job.arg("1", "none");
    QTest::newRow("nothing") << "" << false << false << "<empty>";
    // The extension fits, so a download job is written, but without a slash there is nothing to
    // cut at and both fields are empty.
    QTest::newRow("a name without any slash") << "pkg.vlpkg" << false << false
                                              << download.arg(QString(), QString());
    // Ampersand, angle brackets and quote are all escaped in the address. They lie before the last
    // slash, so the destination is free of them.
    QTest::newRow("markup in the address is escaped")
        << "http://127.0.0.1/a&b<c>\"/p.vlpkg" << false << false
        << download.arg("http://127.0.0.1/a&amp;b&lt;c&gt;&quot;/p.vlpkg", "/device/M1/inbox/p.vlpkg");
}

void tst_MainWindowLinks::prepareDocument()
{
    QFETCH(QString, url);
    QFETCH(bool, skip);
    QFETCH(bool, none);
    QFETCH(QString, jobs);

    MainWindowFixture fixture;
    // The id M1 appears twice in the document, as the deviceid attribute and in the destination
    // path.
    DeviceNav device(L"M1", L"usbid", 0x7E2D, 0x564C);
    device.SetState(Dizidoved);
    fixture.Peer().DeviceManager() = new RecordingNavUnitManager(device, 0x564C, &fixture.Manager());
    // Attached before the call, because the document is sent out during it and there is no other
    // result to read.
    QSignalSpy spy(fixture.window.get(), &MainWindow::prepareXML);
    // Reached through the meta-object, as the system's callers would.
    QVERIFY(QMetaObject::invokeMethod(fixture.window.get(), "onGenerateActions", Q_ARG(QString, url), Q_ARG(bool, skip),
                                      Q_ARG(bool, none)));
    QCOMPARE(spy.size(), 1);
    const QString head = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                        "<prepare xmlns=\"http://www.vorlix.com/ns/csl/devices/prepare/1.0\">\n");
    // Without jobs the element closes itself, while with jobs it gets a closing tag of its own.
    const QString body = jobs == QLatin1String("<empty>")
        ? QStringLiteral("    <prep-actions deviceid=\"M1\"/>\n")
        : QStringLiteral("    <prep-actions deviceid=\"M1\">\n") + jobs + QStringLiteral("    </prep-actions>\n");
    const QByteArray expected = (head + body + QStringLiteral("</prepare>\n")).toUtf8();
    QCOMPARE(spy.at(0).at(0).toByteArray(), expected);
}

void tst_MainWindowLinks::prepareDocumentWithoutDevice()
{
    MainWindowFixture fixture;
    QSignalSpy spy(fixture.window.get(), &MainWindow::prepareXML);
    // No device manager is set here; the document is still sent, once.
    fixture.window->onGenerateActions(QString(), true, false);
    QCOMPARE(spy.size(), 1);
    // The expected id is taken from NoDevice() and not written out, so the test holds whatever id
    // that placeholder has.
    const QString deviceId = QStringLiteral("deviceid=\"%1\"").arg(SystemConfig::WStringToQString(DeviceNav::NoDevice().MUID()));
    QVERIFY2(spy.at(0).at(0).toByteArray().contains(deviceId.toUtf8()), spy.at(0).at(0).toByteArray().constData());
}

QTEST_MAIN(tst_MainWindowLinks)
#include "tst_MainWindowLinks.moc"
