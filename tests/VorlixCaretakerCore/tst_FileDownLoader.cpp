// The file downloader: for every way a download can end, what is on disk
// afterwards (the file, never a part file), and what StatusCode, ErrorCode,
// LastModified and FileName report. nginx plays the file server (real
// Last-Modified and 304); the in-process server plays the faults (redirects,
// a dropped body, a stall); a bound port that never listens plays a server
// that refuses.
#include "AvailableLocales.h"
#include "FileDownLoader.h"
#include "FileUtilities.h"
#include "NetworkAccessManager.h"
#include "NginxServer.h"
#include "SystemConfig.h"
#include "TestHttpServer.h"
#include "TestProcess.h"

#include <QDir>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QtTest/QtTest>

using Response = TestHttpServer::Response;

namespace
{
// The date nginx sends for its files (their modification time is set to it).
const QString kServerDate = QStringLiteral("Thu, 02 Jan 2020 03:04:05 GMT");
// The same moment as kServerDate; change both together, or the dates nginx reports no longer match
// the expected text.
const QDateTime kServerTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC);
// Differs from the date of the files, so nginx answers a request carrying it with the full file
// instead of 304.
const QString kOldDate = QStringLiteral("Mon, 01 Jan 2001 00:00:00 GMT");
const QByteArray kNew = "new translation\n";
const QByteArray kOld = "old translation";
// Stands for no file in both directions: Read() returns it when a file cannot be opened, and as
// the prior content in a data row it means that none is written. It must differ from every real
// content used here.
const QByteArray kMissing = "<missing>";
} // namespace

// Each test writes the copies it needs into iRoot, runs a FileDownLoader against one of the
// servers and then reads the folder again. iRoot is also the folder set in SystemConfig, so names
// chosen from a URL end up there. The servers are set up once and shared by the tests; the folder,
// the recorded requests and the manager are renewed by init().
class tst_FileDownLoader : public QObject
{
    Q_OBJECT

    QTemporaryDir iRoot;
    NginxServer iNginx;
    // init() clears its requests but not its responses, so a test that sets a response does so
    // under a path of its own or sets it again.
    TestHttpServer iLocal;
    // Holds its port until the end of the run, so that connections to it keep being refused.
    std::unique_ptr<ClosedPort> iClosed;
    // New for each test, since managerGoesMidFile() destroys it. Downloads get a plain pointer to
    // it.
    std::unique_ptr<NetworkAccessManager> iManager;

    QString Path(const QString& aName) const { return QDir(iRoot.path()).filePath(aName); }

    // Returns kMissing for a file that cannot be opened, which keeps a missing file apart from an
    // empty one.
    QByteArray Read(const QString& aName) const
    {
        QFile file(Path(aName));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : kMissing;
    }

    // A failed open marks the test as failed but returns only from here; the calling test goes on.
    void Write(const QString& aName, const QByteArray& aContent)
    {
        QFile file(Path(aName));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(aContent);
    }

    // "nginx:/x", "local:/x" and "closed:/x" name a URL on one of the servers.
    QString Url(const QString& aWhere) const
    {
        // mid() drops the prefix with its colon and leaves the path: "nginx:/qm/plain.qm" becomes
        // "/qm/plain.qm" on that server. Text without a known prefix is returned as it is.
        if (aWhere.startsWith(QLatin1String("nginx:")))
            return iNginx.url(aWhere.mid(6)).toString();
        if (aWhere.startsWith(QLatin1String("local:")))
            return iLocal.url(aWhere.mid(6)).toString();
        // The path is put in last, so percent escapes in it are not taken for placeholders.
        if (aWhere.startsWith(QLatin1String("closed:")))
            return QStringLiteral("http://127.0.0.1:%1%2").arg(iClosed->port()).arg(aWhere.mid(7));
        return aWhere;
    }

    // Runs one download to its done(); false when done() did not come once.
    bool Run(FileDownLoader& aDownload)
    {
        // The spy has to exist before the request is sent, because done() may come during the call
        // itself.
        QSignalSpy done(&aDownload, &ServerRequest::done);
        aDownload.SendRequestForFileDownload();
        // wait() only reacts to a further signal. Without the check for one already received, a
        // download that ended at once would look like a time-out.
        if (done.isEmpty() && !done.wait(10000))
            return false;
        QTest::qWait(50); // nothing more may follow
        return done.size() == 1;
    }

    // Hidden files are included so that a part file whose name starts with a dot is found too.
    QStringList PartFiles() const { return QDir(iRoot.path()).entryList({"*.part"}, QDir::Files | QDir::Hidden); }

private slots:
    void initTestCase()
    {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "no_proxy"})
            qunsetenv(name);
        SystemConfig::SetTestPath(iRoot.path());
        // A skip in initTestCase() skips all tests of the class, including those that need only
        // the local server.
        if (!NginxServer::isAvailable())
            QSKIP("nginx is not installed");
        // prefs.ini is served as well, so that its refusal in refusedNames() comes from the name
        // and not from a 404.
        for (const char* name : {"qm/VorlixCaretaker_de.qm", "qm/WebViewShell_de_DE.qm", "qm/plain.qm", "qm/prefs.ini"}) {
            QVERIFY(iNginx.addFile(QLatin1String(name), kNew));
            QFile file(iNginx.documentRoot() + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(file.open(QIODevice::ReadWrite));
            // nginx takes Last-Modified from this time. It is set after the content is written, as
            // writing would change it again.
            QVERIFY(file.setFileTime(kServerTime, QFileDevice::FileModificationTime));
        }
        QVERIFY2(iNginx.start(), qPrintable(iNginx.errorText()));
        QVERIFY(iLocal.listen());
        // The name in the redirecting URL differs from the one it leads to, so the rows can show
        // that the local name comes from the URL first asked for.
        iLocal.setRedirect("/moved/VorlixCaretaker_de.qm", iLocal.url("/unchanged.qm").toEncoded(), 301);
        iLocal.setResponse("/unchanged.qm", Response::withStatus(304));
        iLocal.setRedirect("/moved2/VorlixCaretaker_de.qm", iLocal.url("/fresh.qm").toEncoded(), 302);
        Response fresh = Response::ok(kNew, "application/octet-stream");
        fresh.headers << qMakePair(QByteArray("Last-Modified"), kServerDate.toLatin1());
        iLocal.setResponse("/fresh.qm", fresh);
        // The connection ends after 1000 of the 4096 bytes: the status is already 200, but the
        // file is incomplete.
        iLocal.setResponse("/drop/VorlixCaretaker_de.qm", Response::withFault(TestHttpServer::Fault::DropInBody, QByteArray(4096, 'd'), 1000));
        iLocal.setResponse("/stall/VorlixCaretaker_de.qm", Response::withFault(TestHttpServer::Fault::Stall));
        // The text of the error page must not end up on disk as if it were the file.
        iLocal.setResponse("/gone/VorlixCaretaker_de.qm", Response::withStatus(404, "not here"));
        iClosed.reset(new ClosedPort);
    }

    void init()
    {
        iManager.reset(new NetworkAccessManager(nullptr));
        iManager->SetChainedProxy(ProxyChain());
        iLocal.clearRequests();
        QDir root(iRoot.path());
        // Removes what an earlier test left, hidden files included, so that checks of the folder's
        // content see only the current test.
        for (const QString& name : root.entryList(QDir::Files | QDir::Hidden))
            root.remove(name);
        // Written after the clearing, with known content, so that a test can tell whether a
        // download has touched the preferences.
        Write(QStringLiteral("prefs.ini"), "[App]\nVersion=4.0\n");
    }

    // One row for each way a download can end. An empty fileName means that FileName() is empty
    // too, which is what a 304 gives because nothing is written.
    void outcomes_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("target");      // empty: chosen from the URL
        QTest::addColumn<QByteArray>("prior");    // the copy held before, or kMissing
        QTest::addColumn<QString>("date");        // the date stored for it
        QTest::addColumn<QByteArray>("after");    // the file afterwards, or kMissing
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("lastModified");
        QTest::addColumn<QString>("fileName");    // relative to the user data folder
        // The part after the underscore is replaced by the locale of the download:
        // VorlixCaretaker_de.qm with de_DE becomes this name.
        const QString de = QStringLiteral("VorlixCaretaker_de_DE.qm");
        QTest::newRow("200, no copy") << "nginx:/qm/VorlixCaretaker_de.qm" << "" << kMissing << "" << kNew << 200 << 0
                                      << kServerDate << de;
        // The stored date differs from that of the file, so nginx sends it in full and the old
        // copy is replaced.
        QTest::newRow("200 over an older copy") << "nginx:/qm/VorlixCaretaker_de.qm" << "" << kOld << kOldDate << kNew << 200
                                                << 0 << kServerDate << de;
        QTest::newRow("304 leaves the copy") << "nginx:/qm/VorlixCaretaker_de.qm" << "" << kOld << kServerDate << kOld << 304
                                             << 0 << kServerDate << "";
        // If the date were sent, nginx would answer 304 and there would be no file at all
        // afterwards.
        QTest::newRow("stored date without a copy is not sent")
            << "nginx:/qm/VorlixCaretaker_de.qm" << "" << kMissing << kServerDate << kNew << 200 << 0 << kServerDate << de;
        QTest::newRow("name with the locale kept") << "nginx:/qm/WebViewShell_de_DE.qm" << "" << kMissing << "" << kNew << 200
                                                   << 0 << kServerDate << "WebViewShell_de_DE.qm";
        QTest::newRow("name without _ kept") << "nginx:/qm/plain.qm" << "" << kMissing << "" << kNew << 200 << 0 << kServerDate
                                             << "plain.qm";
        // The old copy goes although nothing replaces it: a file the server no longer has is not
        // kept.
        QTest::newRow("404 removes the copy") << "nginx:/qm/missing_de.qm" << "missing_de_DE.qm" << kOld << kOldDate << kMissing
                                              << 404 << int(QNetworkReply::ContentNotFoundError) << "" << "missing_de_DE.qm";
        // No HTTP answer ever arrived, so the status is 0 and only the error tells what happened.
        // The file at the given target is removed all the same.
        QTest::newRow("refused removes the given target")
            << "closed:/VorlixCaretaker_de.qm" << "installer.dmg" << kOld << "" << kMissing << 0
            << int(QNetworkReply::ConnectionRefusedError) << "" << "installer.dmg";
        QTest::newRow("given target written") << "nginx:/qm/plain.qm" << "installer.dmg" << kOld << "" << kNew << 200 << 0
                                              << kServerDate << "installer.dmg";
        // This 304 is set up without a Last-Modified header, so the date reported is the stored
        // one.
        QTest::newRow("redirect to 304 leaves the copy")
            << "local:/moved/VorlixCaretaker_de.qm" << "" << kOld << kServerDate << kOld << 304 << 0 << kServerDate << "";
        QTest::newRow("redirect to 200") << "local:/moved2/VorlixCaretaker_de.qm" << "" << kOld << kOldDate << kNew << 200 << 0
                                         << kServerDate << de;
        // Status 200 alone does not mean success; the error code shows the broken transfer. The
        // old copy is gone as well as the incomplete new one.
        QTest::newRow("body cut off") << "local:/drop/VorlixCaretaker_de.qm" << "" << kOld << kOldDate << kMissing << 200
                                      << int(QNetworkReply::RemoteHostClosedError) << "" << de;
        QTest::newRow("HTTP error keeps no error body") << "local:/gone/VorlixCaretaker_de.qm" << "" << kOld << "" << kMissing
                                                        << 404 << int(QNetworkReply::ContentNotFoundError) << "" << de;
    }

    void outcomes()
    {
        QFETCH(QString, where);
        QFETCH(QString, target);
        QFETCH(QByteArray, prior);
        QFETCH(QString, date);
        QFETCH(QByteArray, after);
        QFETCH(int, status);
        QFETCH(int, error);
        QFETCH(QString, lastModified);
        QFETCH(QString, fileName);
        // Where the prior copy is put: the given target, or else the name the downloader derives
        // from the main test URL.
        const QString held = target.isEmpty() ? QStringLiteral("VorlixCaretaker_de_DE.qm") : target;
        // A 304 row has no file name, so the copy that was held is read instead and must be
        // unchanged.
        const QString written = fileName.isEmpty() ? held : fileName;
        if (prior != kMissing)
            Write(held, prior);

        // Without a target a null string is passed and the downloader picks the name itself;
        // otherwise it gets the full path.
        FileDownLoader download(iManager.get(), QStringLiteral("de_DE"), Url(where), target.isEmpty() ? QString() : Path(target),
                                date, nullptr);
        QVERIFY(Run(download));
        QCOMPARE(download.StatusCode(), status);
        QCOMPARE(download.ErrorCode(), error);
        QCOMPARE(Read(written), after);
        if (written != held && prior != kMissing)
            QCOMPARE(Read(held), prior); // another name: the copy is not touched
        QCOMPARE(download.FileName(), fileName.isEmpty() ? QString() : Path(fileName));
        // The date is compared only for downloads that ended without an error; the empty dates in
        // the failing rows are not checked.
        if (error == 0)
            QCOMPARE(download.LastModified(), lastModified);
        QCOMPARE(PartFiles(), QStringList());
        // The preferences lie in the same folder as the downloads and must come through each
        // outcome unchanged.
        QCOMPARE(Read(QStringLiteral("prefs.ini")), QByteArray("[App]\nVersion=4.0\n"));
    }

    // The request as sent: Accept, and If-Modified-Since only for a copy
    // that exists.
    void requestHeaders()
    {
        iLocal.setResponse("/h/VorlixCaretaker_de.qm", Response::ok(kNew));
        const QString url = iLocal.url("/h/VorlixCaretaker_de.qm").toString();
        {
            // Both downloads are built alike and differ only in what is on disk. The first finds
            // no copy, so it leaves the date out, and then writes the file.
            FileDownLoader download(iManager.get(), QStringLiteral("de_DE"), url, QString(), kOldDate, nullptr);
            QVERIFY(Run(download));
        }
        {
            // Now the file from the first run exists, so the same stored date is sent.
            FileDownLoader download(iManager.get(), QStringLiteral("de_DE"), url, QString(), kOldDate, nullptr);
            QVERIFY(Run(download));
        }
        const auto requests = iLocal.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).header("accept"), QByteArray("application/octet-stream"));
        QVERIFY(!requests.at(0).hasHeader("if-modified-since"));
        QCOMPARE(requests.at(1).header("if-modified-since"), kOldDate.toLatin1());
    }

    // No first answer within the wait: error 4, nothing opened or removed.
    void timeOut()
    {
        Write(QStringLiteral("VorlixCaretaker_de_DE.qm"), kOld);
        Write(QStringLiteral("target.bin"), kOld);
        // Runs once with the name taken from the URL and once with a given target. Unlike a
        // refused connection, a time-out must leave the file in place in both cases.
        for (const QString& target : {QString(), Path(QStringLiteral("target.bin"))}) {
            FileDownLoader download(iManager.get(), QStringLiteral("de_DE"), Url("local:/stall/VorlixCaretaker_de.qm"), target,
                                    kOldDate, nullptr);
            // The stalling server never answers, so a short wait only makes the test quicker.
            download.SetTimeout(200);
            QSignalSpy unresponsive(&download, &ServerRequest::unresponsive);
            QVERIFY(Run(download));
            QCOMPARE(download.ErrorCode(), int(QNetworkReply::TimeoutError));
            QCOMPARE(unresponsive.size(), 1);
        }
        QCOMPARE(Read(QStringLiteral("VorlixCaretaker_de_DE.qm")), kOld);
        QCOMPARE(Read(QStringLiteral("target.bin")), kOld);
        QCOMPARE(PartFiles(), QStringList());
        // The local server outlives this test; the connections it still holds open are ended here.
        iLocal.closeConnections();
    }

    // A locked copy is replaced all the same.
    void lockedCopy()
    {
        Write(QStringLiteral("VorlixCaretaker_de_DE.qm"), kOld);
        // The read-only flag is set on the copy itself, and the download has to get past it
        // without reporting an error.
        QVERIFY(FileUtilities::SetReadOnlyFlag(Path(QStringLiteral("VorlixCaretaker_de_DE.qm")), true));
        FileDownLoader download(iManager.get(), QStringLiteral("de_DE"), Url("nginx:/qm/VorlixCaretaker_de.qm"), QString(),
                                kOldDate, nullptr);
        QVERIFY(Run(download));
        QCOMPARE(download.StatusCode(), 200);
        QCOMPARE(Read(QStringLiteral("VorlixCaretaker_de_DE.qm")), kNew);
    }

    // A file that cannot be opened: status 406 without error, no file. Here
    // the target's folder is a regular file (root can write anywhere else).
    void cannotOpen()
    {
        // As blocker is a file, no path below it can be opened. The server does have plain.qm, so
        // the 406 comes from the downloader and not from nginx.
        Write(QStringLiteral("blocker"), "a file, not a folder");
        FileDownLoader download(iManager.get(), QStringLiteral("de_DE"), Url("nginx:/qm/plain.qm"),
                                Path(QStringLiteral("blocker/plain.qm")), QString(), nullptr);
        QVERIFY(Run(download));
        QCOMPARE(download.StatusCode(), 406);
        QCOMPARE(download.ErrorCode(), 0);
        QCOMPARE(Read(QStringLiteral("blocker")), QByteArray("a file, not a folder"));
    }

    // Names taken from the URL that are not plain, or that are the
    // program's own files, are not written (406); the names stay as chosen.
    void refusedNames_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("name");
        QTest::newRow("preferences") << "nginx:/qm/prefs.ini" << "prefs.ini";
        // The separators are encoded, so they are part of the last path segment and become slashes
        // only when it is decoded. Written as it stands, the name would lead out of the folder.
        QTest::newRow("encoded separators") << "nginx:/qm/..%2F..%2Fprefs.ini" << "../../prefs.ini";
        // Joined from parts because the name holds a NUL, at which a C string would end.
        QTest::newRow("encoded NUL") << "nginx:/qm/plain%00.qm" << QStringLiteral("plain") + QChar(0) + QStringLiteral(".qm");
        QTest::newRow("dot dot") << "nginx:/qm/%2E%2E" << "..";
        // The path ends in a slash, so no name is left after it.
        QTest::newRow("empty") << "nginx:/qm/" << "";
    }

    void refusedNames()
    {
        QFETCH(QString, where);
        QFETCH(QString, name);
        FileDownLoader download(iManager.get(), QString(), Url(where), QString(), QString(), nullptr);
        QVERIFY(Run(download));
        QCOMPARE(download.StatusCode(), 406);
        // Put together by hand, not with Path(), so that the slash is expected even when the name
        // is empty.
        QCOMPARE(download.FileName(), iRoot.path() + QLatin1Char('/') + name);
        QCOMPARE(Read(QStringLiteral("prefs.ini")), QByteArray("[App]\nVersion=4.0\n"));
        // Beyond the unchanged preferences, no new file may have appeared in the folder.
        QCOMPARE(QDir(iRoot.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"prefs.ini"});
    }

    // Only http and https are requested.
    void otherSchemes()
    {
        // done() must come for these too, as Run() checks, so a caller waiting for the end is not
        // left hanging.
        for (const QString& url : {QStringLiteral("file:///etc/hostname"), QStringLiteral("qrc:/x_de.qm")}) {
            FileDownLoader download(iManager.get(), QStringLiteral("de_DE"), url, QString(), QString(), nullptr);
            QVERIFY(Run(download));
            QCOMPARE(download.ErrorCode(), int(QNetworkReply::ProtocolUnknownError));
        }
        QCOMPARE(QDir(iRoot.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"prefs.ini"});
    }

    // The manager goes with the answer while the file arrives (the settings
    // window replaces its manager): the exchange ends once as one that could
    // not be sent, which the translations list retries, the part file goes,
    // the copy stays as it was, and the download can still be deleted.
    void managerGoesMidFile()
    {
        Write(QStringLiteral("VorlixCaretaker_de_DE.qm"), kOld);
        // The server sends 5000 of 100000 bytes and then stops, which keeps the download in the
        // middle of the file for as long as the test needs.
        iLocal.setResponse("/slow/VorlixCaretaker_de.qm",
                           Response::withFault(TestHttpServer::Fault::StallInBody, QByteArray(100000, 's'), 5000));
        // Created with new so that the test decides when it is deleted, here after the manager is
        // gone.
        auto* download = new FileDownLoader(iManager.get(), QStringLiteral("de_DE"), Url("local:/slow/VorlixCaretaker_de.qm"),
                                            QString(), kOldDate, nullptr);
        download->SetTimeout(200);
        QSignalSpy done(download, &ServerRequest::done);
        download->SendRequestForFileDownload();
        QTRY_COMPARE(PartFiles().size(), 1);
        // Waits until all bytes sent so far are on disk. From then on the answer has clearly
        // begun, which sets this case apart from the time-out before a first answer.
        QTRY_COMPARE(QFileInfo(Path(PartFiles().value(0))).size(), qint64(5000));
        // The download still holds its pointer to the manager at this point and must not use it
        // again.
        iManager.reset();
        QVERIFY(done.wait(5000));
        QCOMPARE(done.size(), 1);
        QCOMPARE(download->ErrorCode(), int(QNetworkReply::UnknownNetworkError));
        QVERIFY(AvailableLocales::NeedResendRequest(download->ErrorCode()));
        QCOMPARE(PartFiles(), QStringList());
        QCOMPARE(Read(QStringLiteral("VorlixCaretaker_de_DE.qm")), kOld);
        delete download;
        // Checked a second time because deleting the download must not touch the copy either.
        QCOMPARE(Read(QStringLiteral("VorlixCaretaker_de_DE.qm")), kOld);
        iLocal.closeConnections();
    }

    // Deleting a download that is on its way leaves no part file and the
    // copy as it was.
    void abandoned()
    {
        Write(QStringLiteral("VorlixCaretaker_de_DE.qm"), kOld);
        Response slow = Response::withFault(TestHttpServer::Fault::StallInBody, QByteArray(100000, 's'), 5000);
        iLocal.setResponse("/slow/VorlixCaretaker_de.qm", slow);
        auto* download = new FileDownLoader(iManager.get(), QStringLiteral("de_DE"), Url("local:/slow/VorlixCaretaker_de.qm"),
                                            QString(), kOldDate, nullptr);
        download->SendRequestForFileDownload();
        QTRY_COMPARE(PartFiles().size(), 1);
        QTRY_COMPARE(QFileInfo(Path(PartFiles().value(0))).size(), qint64(5000));
        // Abort() comes first, so that the exchange is over before its part file is removed and no
        // later data can write to it.
        download->Abort();
        download->RemovePartialFile();
        // Checked before the delete, so it is RemovePartialFile() that has to clear the file, not
        // the destructor.
        QCOMPARE(PartFiles(), QStringList());
        delete download;
        QCOMPARE(Read(QStringLiteral("VorlixCaretaker_de_DE.qm")), kOld);
        iLocal.closeConnections();
    }
};

// A main() without a display is enough; the downloads and the signal spies need only the event
// loop.
QTEST_GUILESS_MAIN(tst_FileDownLoader)
#include "tst_FileDownLoader.moc"
