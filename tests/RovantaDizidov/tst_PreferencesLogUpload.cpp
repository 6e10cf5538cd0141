// The log buttons of the preferences window on an X server, against the
// real blob storage emulator (https on 127.0.0.1, reached under
// "caretakerapp.blob.rd.localhost" with a certificate from the test's own
// authority): an upload read back from the emulator and compared with the
// archive, the zip's contents, the daily limit and every refusal, each
// failure with the line it leaves, the remarks field, and the logs folder
// handed to the file manager. Clicks are real; each dialog leaves a
// screenshot in the test's folder (RD_SCREENSHOT_DIR keeps a copy).
#include "PreferencesDialogTestSupport.h"

#include "BlobStorageEmulator.h"
#include "FakeKeychain.h"
#include "LogCapture.h"
#include "LogsArchive.h"
#include "LogsUploadLimit.h"
#include "LogsUploadMessageDialog.h"
#include "LogsUploadProgressDialog.h"
#include "LogsUploadQPlainTextEdit.h"
#include "NetworkAccessManager.h"
#include "PlatformFactory.h"
#include "TestCertificates.h"
#include "TestHttpServer.h"
#include "TestProcess.h"
#include "TlsTrust.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThreadPool>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

namespace {
using Fixture = SettingsDialogFixture;
// The account name doubles as the first label of the emulator's host name, so the certificate, the
// host check and the Authorization header expected in the log all depend on it.
const QString kAccount = QStringLiteral("caretakerapp");
const QString kKey = QString::fromLatin1(BlobStorageEmulator::kDevelopmentKey);
// A key as well formed as a real one, 64 bytes in Base64, that the emulator does not know. The
// window accepts it and starts the upload, so the refusal comes from the service. The 32-byte key
// in refusals() is turned down before anything is sent.
const QString kOtherKey = QString::fromLatin1(QByteArray(64, '\x33').toBase64());
const QString kTestContainer = QStringLiteral("caretakerapp-test-logs");
const QString kProductionContainer = QStringLiteral("caretakerapp-logs");
const QString kEnv = QStringLiteral("Environment");
// An upper bound only: the waits that use it end as soon as the result line shows.
constexpr int kUploadWaitMs = 60000;

// Local date in the form the rotated log names use; a negative aDays goes back, so Today(-1) is
// yesterday.
QString Today(int aDays = 0)
{
    return QDate::currentDate().addDays(aDays).toString(QStringLiteral("yyyy-MM-dd"));
}

// Replaces an existing file and reports a short write as failure. It does not create folders, so
// the parent has to exist.
bool Write(const QString& aPath, const QByteArray& aContent)
{
    QFile file(aPath);
    return file.open(QIODevice::WriteOnly) && file.write(aContent) == aContent.size();
}

// Log text that does not compress to nothing.
QByteArray LogText(int aSize)
{
    // The sequence starts from a fixed number and wraps at 32 bits, so the same size gives the
    // same bytes on each call. uploadReadBack() relies on this when it builds the expected Log.txt
    // a second time.
    QByteArray text;
    text.reserve(aSize);
    quint32 value = 38;
    while (text.size() < aSize) {
        value = value * 1103515245u + 12345u;
        text += "2024-03-09 14:30:05.123|20|Debug|Some::Thing|value " + QByteArray::number(value, 16) + '\n';
    }
    // The loop stops after a whole line and can overshoot; cutting to exactly aSize is what lets
    // refusals() test 15359 against 15360 bytes.
    text.resize(aSize);
    return text;
}

// Gives an empty map when the archive cannot be opened, and leaves out an entry that cannot be
// opened, so either shows up as a difference in the caller's comparison. The map sorts by name,
// which makes the order inside the zip irrelevant.
QMap<QString, QByteArray> ReadZip(const QString& aPath)
{
    QMap<QString, QByteArray> entries;
    QuaZip zip(aPath);
    if (!zip.open(QuaZip::mdUnzip))
        return entries;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFile file(&zip);
        if (file.open(QIODevice::ReadOnly))
            entries.insert(file.getActualFileName(), file.readAll());
    }
    return entries;
}

// Answers the log upload's confirmation when it shows: types the remarks,
// takes a screenshot, then clicks "Yes" or "No" (or presses Escape).
class ConfirmationDriver : public QObject
{
public:
    // Has to be created before the upload button is clicked: the tests look at seen right after
    // the click returns, so the polling must already be running by then.
    ConfirmationDriver(const QString& aRemarks, const QString& aAnswer, std::function<void(QDialog*)> aShot = {})
        : iRemarks(aRemarks)
        , iAnswer(aAnswer)
        , iShot(std::move(aShot))
    {
        // A timer also fires in the nested event loop of a modal dialog, where the code after the
        // click cannot run yet.
        connect(&iTimer, &QTimer::timeout, this, &ConfirmationDriver::Check);
        iTimer.start(20);
    }
    // Set before the dialog is answered, and left false if no confirmation ever showed.
    bool seen = false;

private:
    void Check()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<LogsUploadMessageDialog*>(widget);
            if (!dialog || !dialog->isVisible())
                continue;
            // Stopped before anything else, so that events handled during the typing or the
            // screenshot cannot start a second answer to the same dialog.
            iTimer.stop();
            seen = true;
            auto* remarks = dialog->findChild<LogsUploadQPlainTextEdit*>(QStringLiteral("LogsUploadComments"));
            // With empty remarks the field is not touched at all, which keeps "nothing typed"
            // apart from "typed and deleted". The click goes to the viewport because that is the
            // widget of a scroll area that receives the mouse.
            if (!iRemarks.isEmpty()) {
                QTest::mouseClick(remarks->viewport(), Qt::LeftButton);
                QTest::keyClicks(remarks, iRemarks);
            }
            if (iShot)
                iShot(dialog);
            // Escape has no button to look for, so the key goes to the dialog itself.
            if (iAnswer == QLatin1String("Escape")) {
                QTest::keyClick(dialog, Qt::Key_Escape);
                return;
            }
            auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("LogsUploadConfirmboxes"));
            // Buttons are matched by their exact visible text; an answer that fits none of them
            // leaves the dialog open.
            for (QAbstractButton* button : buttons->buttons()) {
                if (button->text() == iAnswer)
                    QTest::mouseClick(button, Qt::LeftButton);
            }
            // Leaves at once, because the list of widgets was taken before this dialog was
            // answered.
            return;
        }
    }

    QString iRemarks;
    QString iAnswer;
    std::function<void(QDialog*)> iShot;
    QTimer iTimer;
};
} // namespace

// The certificates, emulator, site and closed port are set up once and shared by all rows, while
// the preferences folder, the keychain guard and the password storage are made anew by init() for
// each row. State kept by the shared servers therefore has to be compared as a difference, as
// failures() does with the site's requests.
class tst_PreferencesLogUpload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void uploadReadBack_data();
    void uploadReadBack();
    void refusals_data();
    void refusals();
    void failures_data();
    void failures();
    void windowClosedWhileZipping();
    void remarksField();
    void progressDialog();
    void logsFolderShown_data();
    void logsFolderShown();

private:
    std::unique_ptr<PreferencesDialog> Open(const QAzureStorageRestApi::Limits& aLimits = QAzureStorageRestApi::Limits());
    void PrepareLogs(int aSize);
    void SetUpload(const QString& aKey, const QString& aEndpoint);
    QPushButton* UploadButton(PreferencesDialog* aDialog) { return Find<QPushButton>(aDialog, "pushButtonUploadLogs"); }
    QLabel* Line(PreferencesDialog* aDialog) { return Find<QLabel>(aDialog, "labelUploadLogs"); }
    QFrame* Marker(PreferencesDialog* aDialog) { return Find<QFrame>(aDialog, "frameLogMarker"); }
    // Without a name this is the logs folder itself. It needs iFixture, so it can be used only
    // between init() and cleanup().
    QString LogsPath(const QString& aName = QString()) const
    {
        return QDir(iFixture->Path(QStringLiteral("Logs"))).filePath(aName);
    }
    // QDir name filters ignore letter case unless told otherwise, so this also finds
    // "LOGS_older.ZIP". Folders are left out, and so is "Other.zip", which does not begin with
    // "Logs".
    QStringList Archives() const
    {
        return QDir(iFixture->iFolder.path()).entryList({QStringLiteral("Logs*.zip")}, QDir::Files);
    }

    TestCertificates iCerts;
    // Replaces the system's authorities for as long as the object lives, so the test's own
    // authority is accepted without touching the machine.
    std::unique_ptr<TlsTrust::SystemAuthoritiesOverride> iTrust;
    BlobStorageEmulator iEmulator;
    TestHttpServer iSite; // the internet test's site
    // Serves both as an endpoint that cannot be reached and as an internet test site that does not
    // answer.
    ClosedPort iClosed;
    Platform::FakeKeychain iKeychain;
    // Held apart from iKeychain so that cleanup() can end the replacement after the password
    // storage is gone.
    std::unique_ptr<Platform::ScopedFactory<Platform::IKeychain>> iKeychainGuard;
    std::unique_ptr<Fixture> iFixture;
    PasswordStorage iStorage;
};

// The order matters: the certificates come first, then the trust in their authority, then the
// emulator that presents them, and last the containers, which are created by requests to the
// running emulator.
void tst_PreferencesLogUpload::initTestCase()
{
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "no_proxy"})
        qunsetenv(name);
    QVERIFY2(BlobStorageEmulator::hostResolves(kAccount),
             "caretakerapp.blob.rd.localhost does not resolve to 127.0.0.1 (libnss-myhostname, scripts/install-deps)");
    QVERIFY2(iCerts.create(), qPrintable(iCerts.errorText()));
    // The server certificate must carry the account's full host name, or the host check of the TLS
    // handshake would fail before the upload is tried.
    QVERIFY2(iCerts.createNamedServer({BlobStorageEmulator::HostName(kAccount)}), qPrintable(iCerts.errorText()));
    iTrust = std::make_unique<TlsTrust::SystemAuthoritiesOverride>(QSslCertificate::fromPath(iCerts.caCertificate()));
    iEmulator.addAccount(kAccount, kKey);
    QVERIFY2(iEmulator.start(iCerts.namedServerCertificate(), iCerts.namedServerKey()), qPrintable(iEmulator.errorText()));
    // Both containers exist in every run, so an upload to the wrong one succeeds there and is
    // noticed only because uploadReadBack() reads from the container its row names.
    for (const QString& container : {kTestContainer, kProductionContainer})
        QVERIFY2(iEmulator.createContainer(kAccount, kKey, container, iCerts.caCertificate()),
                 qPrintable(iEmulator.errorText()));
    iSite.setResponse(QStringLiteral("/"), TestHttpServer::Response::ok("up"));
    QVERIFY(iSite.listen());
    // The internet test needs a usable interface before it asks the site.
    NetworkAccessManager::SetInterfaceSource([] {
        // One interface that is up, running and has an address from the range reserved for
        // documentation. The result then does not depend on the network of the machine that runs
        // the test.
        NetworkAccessManager::InterfaceEntry entry;
        entry.name = QStringLiteral("eth0");
        entry.flags = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
        entry.addresses << qMakePair(QStringLiteral("192.0.2.1"), QStringLiteral("255.255.255.0"));
        return QList<NetworkAccessManager::InterfaceEntry>{entry};
    });
}

void tst_PreferencesLogUpload::cleanupTestCase()
{
    // The source is set through a static function and would otherwise outlive this object.
    NetworkAccessManager::SetInterfaceSource(nullptr);
    iEmulator.stop();
    iTrust.reset();
}

// Sets up a state in which an upload goes through: logging on, the site up, a good key and
// endpoint. The data rows then spoil one thing at a time. The keychain guard comes first so that
// it is in place when the password storage is made.
void tst_PreferencesLogUpload::init()
{
    iKeychainGuard = std::make_unique<Platform::ScopedFactory<Platform::IKeychain>>(iKeychain);
    iFixture = std::make_unique<Fixture>();
    iFixture->SetHelper(Fixture::Helper::LoginItem);
    iStorage = MakePasswordStorage();
    // Write() needs the folder, and the window treats a missing one as a case of its own.
    QVERIFY(QDir().mkpath(LogsPath()));
    iFixture->SetPref(kEnv, QStringLiteral("EnableLimitedLogging_Max"), QStringLiteral("true"));
    iFixture->SetPref(kEnv, QStringLiteral("InternetTestUrl"), iSite.url(QStringLiteral("/")).toString());
    SetUpload(kKey, iEmulator.endpointDomain());
}

// Runs after a failed test too. Worker threads are waited for first, since one may still be
// writing an archive into the fixture's folder, and objects waiting for deletion go next. Only
// then are storage, folder and keychain guard taken down, the guard last because it was set up
// first.
void tst_PreferencesLogUpload::cleanup()
{
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    iStorage.reset();
    iFixture.reset();
    iKeychainGuard.reset();
}

// The tests call this before Open(), so the window finds the values when it is created.
void tst_PreferencesLogUpload::SetUpload(const QString& aKey, const QString& aEndpoint)
{
    iFixture->SetPref(QStringLiteral("LogsUpload"), QStringLiteral("StorageAccountKey"), aKey);
    iFixture->SetPref(QStringLiteral("LogsUpload"), QStringLiteral("BlobEndpoint"), aEndpoint);
}

// Writes the current log in the size asked for, one file rotated today and one rotated yesterday.
// Only the first two belong in an archive; yesterday's is there to show that it is left out. A
// failed QVERIFY here ends this helper but not the test that called it.
void tst_PreferencesLogUpload::PrepareLogs(int aSize)
{
    QVERIFY(Write(LogsPath(QStringLiteral("Log.txt")), LogText(aSize)));
    QVERIFY(Write(LogsPath(QStringLiteral("Log-%1_08-00-00.txt").arg(Today())), "rotated this morning\n"));
    QVERIFY(Write(LogsPath(QStringLiteral("Log-%1_23-00-00.txt").arg(Today(-1))), "rotated yesterday\n"));
}

// Default limits serve the ordinary uploads; failures() passes shorter ones to keep its stalled
// row quick.
std::unique_ptr<PreferencesDialog> tst_PreferencesLogUpload::Open(const QAzureStorageRestApi::Limits& aLimits)
{
    PreferencesOptions options;
    options.uploadLimits = aLimits;
    auto dialog = OpenPreferences(*iFixture, iStorage.get(), options);
    // QVERIFY returns without a value when it fails, which does not compile in a function that
    // returns a pointer. Inside the lambda it does; a failure is recorded and the dialog is still
    // handed back.
    [&] { QVERIFY(QTest::qWaitForWindowExposed(dialog.get())); }();
    return dialog;
}

void tst_PreferencesLogUpload::uploadReadBack_data()
{
    QTest::addColumn<QString>("feed");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("muid"); // "-" for none stored
    // The MUID as the archive name carries it: each character outside the plain ones becomes one
    // underscore, so "AB/12 ü" gives "AB_12__". Without a MUID this part is empty and the name
    // begins with "Logs__".
    QTest::addColumn<QString>("muidInName");
    QTest::addColumn<QString>("remarks");
    QTest::addColumn<bool>("leftoverRemarks");
    QTest::addColumn<QString>("countBefore"); // "-" for none
    // Used only when countBefore is given, because the time is stored together with the count.
    QTest::addColumn<int>("secondsAgo");
    QTest::addColumn<QString>("countAfter");
    // The production host in other letter case is not production.
    QTest::newRow("test container, remarks typed") << "https://CK.VORLIX.COM/ck/configuration" << kTestContainer
                                                   << QString::fromUtf8("AB/12 ü") << "AB_12__"
                                                   << "It stops at 50 % when I plug it in." << false << "3" << 3600
                                                   << "4";
    // Old remarks of an earlier attempt do not go again.
    QTest::newRow("production container, old remarks") << "https://ck.vorlix.com/ck/configuration"
                                                       << kProductionContainer << "-" << "" << "" << true << "-" << 0
                                                       << "1";
    // 86460 seconds are 24 hours and one minute, just past the daily limit. The five old uploads
    // no longer count, so the new one leaves 1 and not 6.
    QTest::newRow("five, a day ago") << "" << kTestContainer << "tb0000k00001" << "tb0000k00001" << "" << false << "5"
                                     << 86460 << "1";
}

void tst_PreferencesLogUpload::uploadReadBack()
{
    QFETCH(QString, feed);
    QFETCH(QString, container);
    QFETCH(QString, muid);
    QFETCH(QString, muidInName);
    QFETCH(QString, remarks);
    QFETCH(bool, leftoverRemarks);
    QFETCH(QString, countBefore);
    QFETCH(int, secondsAgo);
    QFETCH(QString, countAfter);
    // The row's name goes into the screenshot file names, with hyphens for its spaces.
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));

    PrepareLogs(600000);
    if (leftoverRemarks)
        QVERIFY(Write(LogsPath(QStringLiteral("Remarks.txt")), "remarks of an earlier upload"));
    // Written in other letter case on purpose. Archives() would still count it, so finding exactly
    // one archive at the end shows that this one was removed.
    QVERIFY(Write(iFixture->Path(QStringLiteral("LOGS_older.ZIP")), "an archive left behind"));
    // A zip that does not carry the archive's name pattern, which has to survive the clearing out.
    QVERIFY(Write(iFixture->Path(QStringLiteral("Other.zip")), "not ours"));
    iFixture->SetPref(QStringLiteral("Config"), QStringLiteral("ConfigurationFeedURL"), feed);
    if (muid != QLatin1String("-"))
        iFixture->SetPref(QStringLiteral("LastDizidovedDevice"), QStringLiteral("MUID"), muid);
    if (countBefore != QLatin1String("-")) {
        iFixture->SetPref(kEnv, QStringLiteral("LogsUploadLimit"), countBefore);
        iFixture->SetPref(kEnv, QStringLiteral("LogsUploadedTime"),
                          LogsUploadLimit::FormatTime(QDateTime::currentDateTime().addSecs(-secondsAgo)));
    }

    LogCapture log;
    log.Text();
    std::unique_ptr<PreferencesDialog> dialog = Open();
    QList<int> progress;
    // Turns null by itself when the dialog is destroyed, which is how the test later sees that it
    // has gone.
    QPointer<LogsUploadProgressDialog> progressDialog;
    ConfirmationDriver driver(remarks, QStringLiteral("Yes"), [&](QDialog* aConfirmation) {
        iFixture->Screenshot(aConfirmation, QStringLiteral("upload-confirmation-%1.png").arg(tag));
    });
    // The progress dialog as it opens: its bar's values from then on.
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        // Does its work only on the tick that first finds the dialog; the later ticks return here,
        // so the bar is connected once.
        if (progressDialog || !(progressDialog = dialog->findChild<LogsUploadProgressDialog*>()))
            return;
        auto* bar = progressDialog->findChild<QProgressBar*>(QStringLiteral("progressBarLogsUpload"));
        // valueChanged reports only later changes, so the value the bar starts with is recorded by
        // hand. It is the 1 that progress.first() is compared with.
        progress << bar->value();
        connect(bar, &QProgressBar::valueChanged, this, [&progress](int aValue) { progress << aValue; });
        if (progressDialog->isVisible())
            iFixture->Screenshot(progressDialog, QStringLiteral("upload-progress-%1.png").arg(tag));
    });
    watch.start(5);
    // A time stored as text without milliseconds reads back slightly early: 12:00:00.700 comes
    // back as 12:00:00. One second of slack keeps the comparison with the stored time true.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    Fixture::Click(UploadButton(dialog.get()));
    QVERIFY(driver.seen);
    // The line appears when the attempt has ended, whether it went well or not, so it serves as
    // the signal that the results can be checked.
    QTRY_VERIFY_WITH_TIMEOUT(Line(dialog.get())->isVisible(), kUploadWaitMs);
    watch.stop();
    iFixture->Screenshot(dialog.get(), QStringLiteral("upload-done-%1.png").arg(tag));

    // The line, the marker, the button, the count and the time.
    const QString uploaded = iFixture->Pref(kEnv, QStringLiteral("LogsUploadedTime"));
    // The line has to show the very text that was stored, so both come from one formatted time.
    QCOMPARE(Line(dialog.get())->text(), QStringLiteral("<font color='green'>Uploaded on %1</font>").arg(uploaded));
    const QDateTime at = QDateTime::fromString(uploaded, QLatin1String(LogsUploadLimit::kTimeFormat));
    QVERIFY2(at >= before && at <= QDateTime::currentDateTime(), qPrintable(uploaded));
    QCOMPARE(iFixture->Pref(kEnv, QStringLiteral("LogsUploadLimit")), countAfter);
    // After a success the button stays off; most failures give it back, as the buttonAfter column
    // says.
    QVERIFY(!UploadButton(dialog.get())->isEnabled());
    QVERIFY(Marker(dialog.get())->isVisible());
    QVERIFY(Marker(dialog.get())->styleSheet().contains(QStringLiteral(":/images/Icon_device_connected.png")));
    // The deletion may need another turn of the event loop, so this is retried and not checked
    // once.
    QTRY_VERIFY(!progressDialog);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.first(), 1);
    // The bar moves, and never shows 100.
    const int most = *std::max_element(progress.cbegin(), progress.cend());
    QVERIFY2(most > 1 && most < 100, qPrintable(QString::number(most)));

    // One archive, named after the MUID, stored as it is.
    const QStringList archives = Archives();
    QCOMPARE(archives.size(), 1);
    const QString name = archives.first();
    // The MUID part is escaped so that its characters are taken literally; the 14 digits are the
    // time stamp.
    QVERIFY2(QRegularExpression(QStringLiteral("^Logs_%1_\\d{14}\\.zip$").arg(QRegularExpression::escape(muidInName)))
                 .match(name)
                 .hasMatch(),
             qPrintable(name));
    QVERIFY(QFile::exists(iFixture->Path(QStringLiteral("Other.zip"))));
    QByteArray stored;
    // Reading with the row's container and the local archive's name checks the destination and the
    // blob's name in one step.
    QVERIFY2(iEmulator.readBlob(kAccount, kKey, container, name, iCerts.caCertificate(), stored),
             qPrintable(iEmulator.errorText()));
    QFile archive(iFixture->Path(name));
    QVERIFY(archive.open(QIODevice::ReadOnly));
    QVERIFY(stored == archive.readAll());

    // Yesterday's rotated file is missing here on purpose, and Remarks.txt is expected only when
    // something was typed. In the row with old remarks, the leftover file must therefore not be in
    // the zip.
    QMap<QString, QByteArray> expected{{QStringLiteral("Log.txt"), LogText(600000)},
                                       {QStringLiteral("Log-%1_08-00-00.txt").arg(Today()), "rotated this morning\n"}};
    if (!remarks.isEmpty())
        expected.insert(QStringLiteral("Remarks.txt"), remarks.toUtf8());
    const QMap<QString, QByteArray> entries = ReadZip(iFixture->Path(name));
    // The names are compared first, because their mismatch prints a readable list; the contents
    // follow.
    QCOMPARE(entries.keys(), expected.keys());
    QVERIFY(entries == expected);
    QVERIFY(!QFile::exists(LogsPath(QStringLiteral("Remarks.txt"))));

    // The key never reaches the log.
    const QString text = log.Text();
    // The masked header has to be there, which proves that the request was logged at all. Without
    // it, the absence of the key in the next check would mean nothing.
    QVERIFY(text.contains(QStringLiteral("Header. Authorization: SharedKey caretakerapp:***")));
    // Looking for the first 24 characters also catches a key that was logged only in part.
    QVERIFY(!text.contains(kKey.left(24)));
}

void tst_PreferencesLogUpload::refusals_data()
{
    // The size of Log.txt alone decides. The folder of the 15359-byte row also holds rotated files
    // of 21 and 18 bytes, 15398 bytes in all, and is refused nevertheless.
    QTest::addColumn<int>("logSize");
    QTest::addColumn<QString>("detailed"); // "-" for none
    QTest::addColumn<bool>("tickUnsaved");
    QTest::addColumn<QString>("count");    // "-" for none
    QTest::addColumn<QString>("time");     // "-" none, "10h", "2d", "bad"
    QTest::addColumn<QString>("special");  // "", "no logs folder", "no key", "bad key"
    QTest::addColumn<QString>("box");      // the box's text, or "confirm"
    QTest::addColumn<QString>("answer");   // the button clicked
    QTest::addColumn<QString>("countAfter");
    const QString nothing = QStringLiteral("You have no logs to upload or logs not enabled. Please enable the detailed "
                                           "logs and save the Settings. \nTry reproduce the problem and then upload logs.");
    const QString limit = QStringLiteral("Thanks! You have already uploaded the logs 5 times today. You can again "
                                         "upload only after 24 hours.");
    const QString notSetUp = QStringLiteral("Log uploads are not set up on this computer.");
    QTest::newRow("15359 bytes") << 15359 << "true" << false << "-" << "-" << "" << nothing << "OK" << "<missing>";
    // 15360 bytes, which is 15 * 1024, is the smallest log that gets as far as the confirmation.
    QTest::newRow("15360 bytes, No") << 15360 << "true" << false << "-" << "-" << "" << "confirm" << "No" << "<missing>";
    QTest::newRow("15360 bytes, Escape") << 15360 << "true" << false << "-" << "-" << "" << "confirm" << "Escape"
                                         << "<missing>";
    // Only the word "true" counts as switched on, in upper or lower case; a "1" is treated like
    // logging that is off.
    QTest::newRow("detailed logging 1") << 20000 << "1" << false << "-" << "-" << "" << nothing << "OK" << "<missing>";
    QTest::newRow("detailed logging TRUE") << 20000 << "TRUE" << false << "-" << "-" << "" << "confirm" << "No"
                                           << "<missing>";
    // The saved value is still false while the box in the window is ticked, so the user is told to
    // save and not that there are no logs.
    QTest::newRow("ticked, not saved") << 20000 << "false" << true << "-" << "-" << ""
                                       << "Click on Save settings. Try reproduce the problem and then upload logs."
                                       << "OK" << "<missing>";
    QTest::newRow("five, ten hours ago") << 20000 << "true" << false << "5" << "10h" << "" << limit << "OK" << "5";
    // The 31st of February at 99 o'clock cannot be read as a time. The limit then does not hold
    // the user back, and the stored count is left as it is.
    QTest::newRow("five, time unusable") << 20000 << "true" << false << "5" << "bad" << "" << "confirm" << "No" << "5";
    // The count goes back to 0 as soon as the old time is found to be past the day, even though
    // the user then answers "No".
    QTest::newRow("three, two days ago") << 20000 << "true" << false << "3" << "2d" << "" << "confirm" << "No" << "0";
    // Nine is above the limit, but without a time there is no day to measure, so the confirmation
    // shows.
    QTest::newRow("only the count") << 20000 << "true" << false << "9" << "-" << "" << "confirm" << "No" << "9";
    // Logging is off here as well, yet the box is about the folders: the missing folder is noticed
    // before the logging setting is looked at.
    QTest::newRow("no logs folder") << 20000 << "false" << false << "-" << "-" << "no logs folder"
                                    << "Oops...! Application folders are missing. Please restart the application to "
                                       "fix. \nTry reproduce the problem and then upload logs."
                                    << "RESTART ROVANTA DIZIDOV" << "<missing>";
    QTest::newRow("no key") << 20000 << "true" << false << "-" << "-" << "no key" << notSetUp << "OK" << "<missing>";
    QTest::newRow("key of the wrong size") << 20000 << "true" << false << "-" << "-" << "bad key" << notSetUp << "OK"
                                           << "<missing>";
}

void tst_PreferencesLogUpload::refusals()
{
    QFETCH(int, logSize);
    QFETCH(QString, detailed);
    QFETCH(bool, tickUnsaved);
    QFETCH(QString, count);
    QFETCH(QString, time);
    QFETCH(QString, special);
    QFETCH(QString, box);
    QFETCH(QString, answer);
    QFETCH(QString, countAfter);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));

    PrepareLogs(logSize);
    if (detailed == QLatin1String("-"))
        IniFile(iFixture->PrefsPath()).RemoveKey(kEnv, QStringLiteral("EnableLimitedLogging_Max"));
    else
        iFixture->SetPref(kEnv, QStringLiteral("EnableLimitedLogging_Max"), detailed);
    if (count != QLatin1String("-"))
        iFixture->SetPref(kEnv, QStringLiteral("LogsUploadLimit"), count);
    if (time != QLatin1String("-")) {
        const QDateTime now = QDateTime::currentDateTime();
        const QString text = time == QLatin1String("10h")  ? LogsUploadLimit::FormatTime(now.addSecs(-36000))
                             : time == QLatin1String("2d") ? LogsUploadLimit::FormatTime(now.addDays(-2))
                                                           : QStringLiteral("31/02/2024-99:00:00");
        iFixture->SetPref(kEnv, QStringLiteral("LogsUploadedTime"), text);
    }
    if (special == QLatin1String("no logs folder"))
        QVERIFY(QDir(LogsPath()).removeRecursively());
    if (special == QLatin1String("no key"))
        IniFile(iFixture->PrefsPath()).RemoveKey(QStringLiteral("LogsUpload"), QStringLiteral("StorageAccountKey"));
    if (special == QLatin1String("bad key"))
        SetUpload(QString::fromLatin1(QByteArray(32, 'k').toBase64()), iEmulator.endpointDomain());
    // Taken after the row's preferences are in place and before the window opens, so a write by
    // either the window or the refusal would show.
    const QByteArray prefsBefore = iFixture->PrefsText();

    std::unique_ptr<PreferencesDialog> dialog = Open();
    QSignalSpy restart(dialog.get(), &PreferencesDialog::requestRestartApplication);
    if (tickUnsaved)
        Fixture::Click(Find<QCheckBox>(dialog.get(), "checkBoxEnableLogging_Max"));
    // Just one of the two helpers is created, according to which dialog the row expects. Both
    // poll, so they have to exist before the click.
    const bool confirm = box == QLatin1String("confirm");
    std::unique_ptr<BoxClicker> clicker;
    std::unique_ptr<ConfirmationDriver> driver;
    if (confirm)
        driver = std::make_unique<ConfirmationDriver>(QStringLiteral("never sent"), answer);
    else
        clicker = std::make_unique<BoxClicker>(answer, [&](QMessageBox* aBox) {
            iFixture->Screenshot(aBox, QStringLiteral("refusal-%1.png").arg(tag));
        });
    Fixture::Click(UploadButton(dialog.get()));

    if (confirm) {
        QVERIFY(driver->seen);
    } else {
        QCOMPARE(clicker->boxes, 1);
        QCOMPARE(clicker->text, box);
        QCOMPARE(clicker->title, QStringLiteral("Rovanta Dizidov"));
    }
    // Nothing written, nothing zipped, nothing sent.
    QCOMPARE(iFixture->Pref(kEnv, QStringLiteral("LogsUploadLimit")), countAfter);
    // In the rows that reach the confirmation, remarks were typed before "No" or Escape, so this
    // shows that they are thrown away and not kept for the next upload.
    QVERIFY(!QFile::exists(LogsPath(QStringLiteral("Remarks.txt"))));
    QVERIFY(Archives().isEmpty());
    QVERIFY(Line(dialog.get())->isHidden());
    QVERIFY(UploadButton(dialog.get())->isEnabled());
    QTRY_VERIFY(!dialog->findChild<LogsUploadMessageDialog*>());
    if (special == QLatin1String("no logs folder")) {
        QCOMPARE(restart.count(), 1);
        // Here the preferences do change: together with the request to restart, detailed logging
        // is switched on, from "false" in this row.
        QCOMPARE(iFixture->Pref(kEnv, QStringLiteral("EnableLimitedLogging_Max")), QStringLiteral("true"));
    } else if (!confirm || countAfter != QLatin1String("0")) {
        // The row whose count is reset to 0 is kept out of this branch, since its preferences
        // rightly differ from before.
        QCOMPARE(restart.count(), 0);
        QCOMPARE(iFixture->PrefsText(), prefsBefore);
    }
    // Fits the "no key" and "bad key" rows only. The button stays enabled there and explains
    // itself through its tooltip.
    if (special.endsWith(QLatin1String("key")))
        QCOMPARE(UploadButton(dialog.get())->toolTip(), QStringLiteral("Log uploads are not set up on this computer."));
}

void tst_PreferencesLogUpload::failures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("internet");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("buttonAfter");
    // How often the internet test's site was asked. It is 1 when the upload failed on the network
    // side, and 0 when the test was pointed at the closed port or the archive was never written.
    QTest::addColumn<int>("siteRequests");
    const QString noInternet = QStringLiteral("<font color='red'>Please check your internet connection.</font>");
    const QString failed = QStringLiteral("<font color='red'>The logs could not be uploaded. Please try again later.</font>");
    QTest::newRow("refused, internet down") << "wrong key" << false << noInternet << false << 0;
    QTest::newRow("refused, internet up") << "wrong key" << true << failed << true << 1;
    QTest::newRow("unreachable, internet up") << "closed port" << true << failed << true << 1;
    QTest::newRow("archive not written") << "unwritable archive" << true << failed << true << 0;
    // Endpoints that misbehave: a redirect stored nothing and is no upload,
    // a transfer that stalls fails after its time, an answer far larger than
    // any the service gives is not read on.
    QTest::newRow("redirected, internet up") << "redirect" << true << failed << true << 1;
    QTest::newRow("stalled, internet up") << "stall" << true << failed << true << 1;
    QTest::newRow("huge answer, internet up") << "huge answer" << true << failed << true << 1;
}

void tst_PreferencesLogUpload::failures()
{
    QFETCH(QString, fault);
    QFETCH(bool, internet);
    QFETCH(QString, line);
    QFETCH(bool, buttonAfter);
    QFETCH(int, siteRequests);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));

    PrepareLogs(20000);
    // Two uploads, the last two hours ago: below the limit and within the day, so the count is
    // neither refused nor reset. A failed attempt has to leave both values exactly like this.
    iFixture->SetPref(kEnv, QStringLiteral("LogsUploadLimit"), QStringLiteral("2"));
    const QString lastTime = LogsUploadLimit::FormatTime(QDateTime::currentDateTime().addSecs(-7200));
    iFixture->SetPref(kEnv, QStringLiteral("LogsUploadedTime"), lastTime);
    if (fault == QLatin1String("wrong key"))
        SetUpload(kOtherKey, iEmulator.endpointDomain());
    if (fault == QLatin1String("closed port"))
        SetUpload(kKey, QStringLiteral("%1:%2").arg(QLatin1String(BlobStorageEmulator::kDomain)).arg(iClosed.port()));
    // A stand-in for the service that answers as the row says.
    TestHttpServer endpoint;
    QAzureStorageRestApi::Limits limits;
    const bool misbehaves = fault == QLatin1String("redirect") || fault == QLatin1String("stall")
        || fault == QLatin1String("huge answer");
    if (misbehaves) {
        // The same certificate as the emulator's, so the handshake succeeds and the row fails
        // because of the answer, not the connection.
        QVERIFY(endpoint.enableTls(iCerts.namedServerCertificate(), iCerts.namedServerKey()));
        QVERIFY(endpoint.listen());
        // 307 asks the client to repeat the same PUT elsewhere; the request count at the end shows
        // that only one was made here.
        TestHttpServer::Response answer = TestHttpServer::Response::redirectTo(307, "https://elsewhere.rd.localhost/x");
        if (fault == QLatin1String("stall"))
            answer = TestHttpServer::Response::withFault(TestHttpServer::Fault::Stall);
        // 201 is the status of a stored blob, so the status alone would pass for a success. The 16
        // MiB body is what has to make it fail.
        if (fault == QLatin1String("huge answer"))
            answer = TestHttpServer::Response::withStatus(201, QByteArray(16 * 1024 * 1024, 'z'));
        endpoint.setDefaultResponse(answer);
        SetUpload(kKey, QStringLiteral("%1:%2").arg(QLatin1String(BlobStorageEmulator::kDomain)).arg(endpoint.port()));
        // One second each, so that the stalled row ends long before the 60 seconds of
        // kUploadWaitMs.
        limits.stallMs = 1000;
        limits.answerMs = 1000;
    }
    // Folders where the archive would go, for every time stamp of the next
    // two minutes: the archive cannot be written.
    if (fault == QLatin1String("unwritable archive")) {
        const QDateTime now = QDateTime::currentDateTime();
        // 121 folders, from one second ago to 119 seconds ahead. The MUID is empty because this
        // test stores none, so the names are those the window will choose, and a folder cannot be
        // opened as a file.
        for (int second = -1; second < 120; ++second)
            QVERIFY(QDir().mkpath(iFixture->Path(LogsArchive::ArchiveName(QString(), now.addSecs(second)))));
    }
    if (!internet)
        iFixture->SetPref(kEnv, QStringLiteral("InternetTestUrl"), QStringLiteral("http://127.0.0.1:%1/").arg(iClosed.port()));
    // The site is shared by all rows and its list of requests keeps growing, so only the
    // difference belongs to this row.
    const int siteBefore = iSite.requests().size();

    std::unique_ptr<PreferencesDialog> dialog = Open(limits);
    ConfirmationDriver driver(QStringLiteral("remarks of a failed attempt"), QStringLiteral("Yes"));
    Fixture::Click(UploadButton(dialog.get()));
    QVERIFY(driver.seen);
    QTRY_VERIFY_WITH_TIMEOUT(Line(dialog.get())->isVisible(), kUploadWaitMs);
    iFixture->Screenshot(dialog.get(), QStringLiteral("upload-failed-%1.png").arg(tag));

    QCOMPARE(Line(dialog.get())->text(), line);
    QCOMPARE(UploadButton(dialog.get())->isEnabled(), buttonAfter);
    QVERIFY(Marker(dialog.get())->isVisible());
    QVERIFY(Marker(dialog.get())->styleSheet().contains(QStringLiteral(":/images/Icon_device_disconnected.png")));
    QTRY_VERIFY(!dialog->findChild<LogsUploadProgressDialog*>());
    QCOMPARE(iSite.requests().size() - siteBefore, siteRequests);
    QCOMPARE(iFixture->Pref(kEnv, QStringLiteral("LogsUploadLimit")), QStringLiteral("2"));
    QCOMPARE(iFixture->Pref(kEnv, QStringLiteral("LogsUploadedTime")), lastTime);
    // The remarks typed for this attempt must not stay behind after a failure either.
    QVERIFY(!QFile::exists(LogsPath(QStringLiteral("Remarks.txt"))));
    if (misbehaves) {
        // One request went out, and was not followed anywhere.
        QCOMPARE(endpoint.requests().size(), 1);
        QCOMPARE(endpoint.requests().first().method, QByteArray("PUT"));
    }
}

void tst_PreferencesLogUpload::windowClosedWhileZipping()
{
    // 4 MiB give the worker enough to do that it is still busy when the window is destroyed.
    PrepareLogs(4 * 1024 * 1024);
    std::unique_ptr<PreferencesDialog> dialog = Open();
    ConfirmationDriver driver(QString(), QStringLiteral("Yes"));
    Fixture::Click(UploadButton(dialog.get()));
    QVERIFY(driver.seen);
    // The archive is being written on its worker thread now.
    dialog.reset();
    // Lets the worker finish without its window, then runs the pending deletions, so a use of the
    // destroyed dialog would surface here and not in a later test.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The key was never set in this test, so a count here would mean that an abandoned upload had
    // been recorded.
    QCOMPARE(iFixture->Pref(kEnv, QStringLiteral("LogsUploadLimit")), QStringLiteral("<missing>"));
}

void tst_PreferencesLogUpload::remarksField()
{
    LogsUploadMessageDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Rovanta Dizidov"));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    auto* field = dialog.findChild<LogsUploadQPlainTextEdit*>(QStringLiteral("LogsUploadComments"));
    QVERIFY(field);
    QCOMPARE(field->placeholderText(),
             QStringLiteral("You can write the problem you are facing in English, Maximum limit 1000 characters."));
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("LogsUploadRemarksLabel"))->text(), QStringLiteral("Remarks: \n(Optional)"));
    auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("LogsUploadConfirmboxes"));
    // Pressing Enter therefore confirms the upload.
    QVERIFY(buttons->button(QDialogButtonBox::Yes)->isDefault());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(field->cursorWidth(), 0);
    // A press shows the cursor but does not move it.
    QTest::mouseClick(field->viewport(), Qt::LeftButton);
    QCOMPARE(field->cursorWidth(), 1);
    QTest::keyClicks(field, QStringLiteral("abc"));
    // A point near the top left corner would put the cursor at 0 in an ordinary text field; it has
    // to stay at 3, behind "abc".
    QTest::mouseClick(field->viewport(), Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(field->textCursor().position(), 3);

    // A paste of any length leaves what fits.
    field->selectAll();
    // The paste replaces the selected "abc", so all 1000 characters are free and the first 1000 of
    // the 5000 stay.
    field->insertPlainText(QString(5000, QLatin1Char('p')));
    QCOMPARE(field->toPlainText(), QString(1000, QLatin1Char('p')));

    // When full, typing in the middle is refused and pushes nothing out.
    const QString full = QString(500, QLatin1Char('a')) + QString(500, QLatin1Char('z'));
    // Two different halves show where a character would be lost: a field that made room by cutting
    // the end would drop a "z".
    field->setPlainText(full);
    QTextCursor cursor = field->textCursor();
    cursor.setPosition(500);
    field->setTextCursor(cursor);
    QTest::keyClicks(field, QStringLiteral("xy"));
    QCOMPARE(field->toPlainText(), full);
    QCOMPARE(field->textCursor().position(), 500);

    // Room for one more unit is no room for a character of two.
    field->setPlainText(QString(999, QLatin1Char('b')));
    cursor.setPosition(999);
    field->setTextCursor(cursor);
    // This one character takes two UTF-16 units, and 999 + 2 is 1001. It has to be refused whole,
    // because half of it would be invalid text.
    field->insertPlainText(QString::fromUtf8("\xF0\x9F\x98\x80"));
    QCOMPARE(field->toPlainText(), QString(999, QLatin1Char('b')));
    // 999 + 1 is exactly the limit, so a single unit still fits.
    field->insertPlainText(QStringLiteral("c"));
    QCOMPARE(field->toPlainText().size(), 1000);
    iFixture->Screenshot(&dialog, QStringLiteral("remarks-full.png"));
}

void tst_PreferencesLogUpload::progressDialog()
{
    LogsUploadProgressDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Rovanta Dizidov"));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    auto* bar = dialog.findChild<QProgressBar*>(QStringLiteral("progressBarLogsUpload"));
    QCOMPARE(bar->value(), 1);
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("labelLogsUploadInfo"))->text(),
             QStringLiteral("Log files are uploading..."));
    // 150 of 600 is a quarter, so the bar shows 25.
    dialog.SetProgress(150, 600);
    QCOMPARE(bar->value(), 25);
    dialog.SetProgress(5, 0); // no total: nothing
    dialog.SetProgress(5, -1);
    QCOMPARE(bar->value(), 25);
    // Both numbers are far beyond 32 bits; the percentage must be worked out in 64 bits to come to
    // 75.
    dialog.SetProgress(qint64(3) << 40, qint64(4) << 40);
    QCOMPARE(bar->value(), 75);
    dialog.show();
    iFixture->Screenshot(&dialog, QStringLiteral("progress.png"));
}

void tst_PreferencesLogUpload::logsFolderShown_data()
{
    QTest::addColumn<QString>("stored"); // "-" for none
    // If this path went through a shell, the quotes would split it and the commands inside would
    // run. It has to arrive as one plain argument. The folder is never created, since the recorder
    // only notes its name.
    QTest::newRow("stored folder with odd characters") << "/tmp/My Logs \"x\" $(touch pwned) ; `id`";
    QTest::newRow("none stored") << "-";
}

void tst_PreferencesLogUpload::logsFolderShown()
{
    QFETCH(QString, stored);
    // A recording file manager first on PATH: its argument count and arguments.
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString record = bin.filePath(QStringLiteral("opened.txt"));
    // The script writes to a ".part" file and renames it when done, so the wait for the record
    // cannot catch a half-written one.
    QVERIFY(Write(bin.filePath(QStringLiteral("xdg-open")),
                  "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + record.toUtf8() + ".part\"\nmv \"" + record.toUtf8()
                      + ".part\" \"" + record.toUtf8() + "\"\n"));
    QVERIFY(QFile::setPermissions(bin.filePath(QStringLiteral("xdg-open")), QFile::ReadOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    // Put in front of the old PATH and not in its place, because the script itself still needs
    // programs such as mv.
    qputenv("PATH", bin.path().toLocal8Bit() + ':' + path);
    const QString expected = stored == QLatin1String("-") ? iFixture->Path(QStringLiteral("Logs")) : stored;
    if (stored != QLatin1String("-"))
        iFixture->SetPref(kEnv, QStringLiteral("LogsFolder"), stored);

    std::unique_ptr<PreferencesDialog> dialog = Open();
    LogCapture log;
    log.Text();
    Fixture::Click(Find<QPushButton>(dialog.get(), "pushButtonLogsFolder"));
    QTRY_VERIFY(QFile::exists(record));
    // Put back as soon as the record is there, ahead of the checks below, each of which leaves the
    // function when it fails.
    qputenv("PATH", path);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The leading 1 is the argument count: the whole path came as a single argument with nothing
    // added.
    QCOMPARE(QString::fromUtf8(file.readAll()), QStringLiteral("1\n") + expected + QLatin1Char('\n'));
    // The relative name refers to the current folder, where the embedded touch command would have
    // left its file.
    QVERIFY(!QFile::exists(QStringLiteral("pwned")));
    QVERIFY(log.Text().contains(QStringLiteral("|Debug|PreferencesDialog::onLogsFolderButtonClicked|Open the logs folder")));

    // Without the folder: the restart box, and nothing opened.
    QFile::remove(record);
    // It is the application's own logs folder that counts here, not the stored one: in the first
    // row the stored path does not exist, and yet the first click was carried out.
    QVERIFY(QDir(LogsPath()).removeRecursively());
    QSignalSpy restart(dialog.get(), &PreferencesDialog::requestRestartApplication);
    BoxClicker clicker(QStringLiteral("RESTART ROVANTA DIZIDOV"));
    Fixture::Click(Find<QPushButton>(dialog.get(), "pushButtonLogsFolder"));
    QCOMPARE(clicker.text, QStringLiteral("Oops...! Application folders are missing. Please restart the application to fix."));
    QCOMPARE(clicker.defaultButton, QStringLiteral("RESTART ROVANTA DIZIDOV"));
    QCOMPARE(restart.count(), 1);
    QCOMPARE(iFixture->Pref(kEnv, QStringLiteral("EnableLimitedLogging_Max")), QStringLiteral("true"));
    QVERIFY(!QFile::exists(record));
}

// Creates the QApplication that the widgets need and runs the test slots in the order of their
// declaration, each once per row of its _data slot.
QTEST_MAIN(tst_PreferencesLogUpload)
#include "tst_PreferencesLogUpload.moc"
