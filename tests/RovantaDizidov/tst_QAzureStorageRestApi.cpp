// The blob storage client's Put Blob request: what a service that recomputes
// the Shared Key signature receives (tests/peers/blob_peer.py), and what the
// real emulator accepts and stores (read back and compared). Both listen on
// 127.0.0.1 under the production-style host "caretakerapp.blob.rd.localhost"
// with a certificate from the test's own authority, trusted through the
// program's TLS trust.
#include "BlobStorageEmulator.h"
#include "LogCapture.h"
#include "QAzureStorageRestApi.h"
#include "TestCertificates.h"
#include "TestHttpServer.h"
#include "TestProcess.h"
#include "TlsTrust.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// addColumn and QFETCH carry column values in QVariant, so the type has to be known to the
// meta-type system before endpointFaults_data uses it. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(TestHttpServer::Response)

namespace {
// Also spelled out as a literal in the expected paths, header patterns, log lines and URLs below,
// and the server certificate is made for its host name; a change here has to go through all of
// them.
const QString kAccount = QStringLiteral("caretakerapp");
const QString kContainer = QStringLiteral("caretakerapp-test-logs");
// Signs in the client and is handed to the stub and the emulator as the account's key, so both
// sides compute the same signature.
const QString kKey = QString::fromLatin1(BlobStorageEmulator::kDevelopmentKey);
// Another valid key: 64 bytes, base64.
const QString kOtherKey = QString::fromLatin1(QByteArray(64, '\x5a').toBase64());

// What is kept of a reply once it is given up for deletion. The defaults also stand for "no
// reply", so a test for success has to look at the status: 0 with NoError is no success.
struct Finished
{
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// Runs the event loop until the reply has finished, for at most 60 s, and then schedules its
// deletion: the caller must not touch the reply afterwards. A null reply gives the defaults at
// once.
Finished WaitFor(QNetworkReply* aReply)
{
    Finished result;
    if (!aReply)
        return result;
    // No events run between making the spy and asking isFinished, so the signal cannot slip
    // through in between. A reply that is already finished would not emit again, and waiting for
    // it would cost the full 60 s.
    QSignalSpy finished(aReply, &QNetworkReply::finished);
    if (!aReply->isFinished())
        finished.wait(60000);
    // Without a status line from the server the attribute is an invalid QVariant and toInt gives
    // 0; the fault rows without an answer expect this value.
    result.status = aReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.error = aReply->error();
    aReply->deleteLater();
    return result;
}
} // namespace

// One stub peer, one certificate authority and one folder serve all tests. The stub's report is
// shared too, so a test that reads it removes it first. The emulator and the misbehaving endpoints
// are made anew for each row instead.
class tst_QAzureStorageRestApi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void requestAsTheServiceChecksIt_data();
    void requestAsTheServiceChecksIt();
    void emulatorStoresTheBlob_data();
    void emulatorStoresTheBlob();
    void missingFileSendsNothing();
    void endpointFaults_data();
    void endpointFaults();
    void generateUrl_data();
    void generateUrl();
    void dateIsEnglishUtc();
    void logsNeitherKeyNorSignature();

private:
    // Gives the path of the file written below iDir, or an empty string on failure; callers check
    // that or let the upload fail. The same name is overwritten by the next row.
    QString WriteFile(const QString& aName, const QByteArray& aContent);
    QList<QJsonObject> StubRequests() const;
    // The client puts the account name and a dot in front of this, which gives the host the
    // certificate was made for. Valid only once the stub runs, since the port comes from it.
    QString StubDomain() const { return QStringLiteral("%1:%2").arg(QLatin1String(BlobStorageEmulator::kDomain)).arg(iStub.port()); }

    TestCertificates iCerts;
    // Held by pointer because it can be made only after the authority's certificate exists.
    std::unique_ptr<TlsTrust::SystemAuthoritiesOverride> iTrust;
    QTemporaryDir iDir;
    TestProcess iStub;
    // One JSON object per line and request, written by the stub and read by StubRequests.
    QString iReport;
};

void tst_QAzureStorageRestApi::initTestCase()
{
    // An inherited proxy setting could take requests for the local host names away from the local
    // servers. This comes before any client or helper process is started.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "no_proxy"})
        qunsetenv(name);
    QVERIFY2(BlobStorageEmulator::hostResolves(kAccount),
             "caretakerapp.blob.rd.localhost does not resolve to 127.0.0.1: the myhostname module "
             "(libnss-myhostname, scripts/install-deps) is missing from /etc/nsswitch.conf");
    // The order matters: the authority first, then the server certificate for the account's host,
    // then the trust in the authority, and last the stub that serves with that certificate.
    QVERIFY2(iCerts.create(), qPrintable(iCerts.errorText()));
    QVERIFY2(iCerts.createNamedServer({BlobStorageEmulator::HostName(kAccount)}), qPrintable(iCerts.errorText()));
    iTrust = std::make_unique<TlsTrust::SystemAuthoritiesOverride>(QSslCertificate::fromPath(iCerts.caCertificate()));
    QVERIFY(iDir.isValid());

    iReport = iDir.filePath(QStringLiteral("stub-requests.jsonl"));
    // The stub gets the client's account and key, so that it can work out the signature by itself.
    // No port is passed to it; StubDomain asks iStub for the port afterwards.
    QVERIFY2(iStub.startReportingPort(QStringLiteral("/usr/bin/python3"),
                                      {QStringLiteral(RD_SOURCE_DIR "/tests/peers/blob_peer.py"), QStringLiteral("stub"),
                                       QStringLiteral("--account"), kAccount, QStringLiteral("--key"), kKey,
                                       QStringLiteral("--cert"), iCerts.namedServerCertificate(),
                                       QStringLiteral("--cert-key"), iCerts.namedServerKey(),
                                       QStringLiteral("--report"), iReport},
                                      "port "),
             qPrintable(iStub.errorText()));
}

void tst_QAzureStorageRestApi::cleanupTestCase()
{
    iStub.stop();
    // Ends the trust in the test's authority here, not only when the test object is destroyed.
    iTrust.reset();
}

QString tst_QAzureStorageRestApi::WriteFile(const QString& aName, const QByteArray& aContent)
{
    const QString path = iDir.filePath(aName);
    QFile file(path);
    // WriteOnly truncates, so a short content leaves no tail of a longer earlier one. Empty
    // content passes, as 0 bytes written equal size 0. The file is closed on return, so the whole
    // content is there when the client opens it.
    if (!file.open(QIODevice::WriteOnly) || file.write(aContent) != aContent.size())
        return QString();
    return path;
}

// A missing report reads as "no requests", which is why tests may delete it and still call this.
QList<QJsonObject> tst_QAzureStorageRestApi::StubRequests() const
{
    QList<QJsonObject> requests;
    QFile file(iReport);
    if (!file.open(QIODevice::ReadOnly))
        return requests;
    // The line feed after the last object yields one empty piece: two lines "a\nb\n" split into
    // three. Parsing that piece would add an empty object and upset the request counts.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            requests << QJsonDocument::fromJson(line).object();
    }
    return requests;
}

void tst_QAzureStorageRestApi::requestAsTheServiceChecksIt_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("blob");
    // The path as it travels in the request line, percent-encoded, while the blob column holds the
    // plain name given to the client.
    QTest::addColumn<QString>("path");
    QTest::newRow("archive") << QByteArray("PK\x03\x04 not really a zip\n") << "Logs_AB12_01022024101010.zip"
                             << "/caretakerapp-test-logs/Logs_AB12_01022024101010.zip";
    // An empty body is signed with an empty length line, as the service does.
    QTest::newRow("empty file") << QByteArray() << "Logs__01022024101010.zip"
                                << "/caretakerapp-test-logs/Logs__01022024101010.zip";
    // The URL carries the name percent-encoded, the signature names it as it is.
    QTest::newRow("name with blank and percent") << QByteArray(1000, 'x') << "Logs a%b.zip"
                                                 << "/caretakerapp-test-logs/Logs%20a%25b.zip";
}

// Uploads through the client and then checks the stub's record of the request, so the expectations
// hold for what arrived and not for what the client believes it sent.
void tst_QAzureStorageRestApi::requestAsTheServiceChecksIt()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, blob);
    QFETCH(QString, path);
    // Requests of earlier rows would otherwise be counted in the check for exactly one.
    QFile::remove(iReport);
    const QString file = WriteFile(QStringLiteral("upload.bin"), content);
    QVERIFY(!file.isEmpty());

    QAzureStorageRestApi client(kAccount, kKey, kContainer, nullptr, StubDomain());
    // The header's date has whole seconds: a request sent at 10:00:05.7 reads back as 10:00:05,
    // earlier than a start taken at 10:00:05.6. One second less keeps the lower bound true.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const Finished result = WaitFor(client.UploadFile(file, blob, QStringLiteral("BlockBlob")));
    QCOMPARE(result.error, QNetworkReply::NoError);
    QCOMPARE(result.status, 201);

    const QList<QJsonObject> requests = StubRequests();
    QCOMPARE(requests.size(), 1);
    const QJsonObject request = requests.first();
    QCOMPARE(request.value(QStringLiteral("method")).toString(), QStringLiteral("PUT"));
    QCOMPARE(request.value(QStringLiteral("path")).toString(), path);
    QVERIFY2(request.value(QStringLiteral("signatureOk")).toBool(), "the signature does not match");
    // Length and hash together show that the body arrived whole and unchanged, which the signature
    // does not cover.
    QCOMPARE(request.value(QStringLiteral("length")).toInt(), content.size());
    QCOMPARE(request.value(QStringLiteral("sha256")).toString(),
             QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));

    // The five headers in their order, each once; none of the optional ones.
    QStringList order;
    // Keyed in lower case, as header names are case-insensitive. A repeated header would overwrite
    // its first value here; for the headers checked below, the order list shows the repetition.
    QMap<QString, QString> values;
    for (const QJsonValue& header : request.value(QStringLiteral("headers")).toArray()) {
        const QString name = header.toArray().at(0).toString();
        const QString lower = name.toLower();
        values.insert(lower, header.toArray().at(1).toString());
        if (lower == QLatin1String("authorization") || lower.startsWith(QLatin1String("x-ms-"))
            || lower == QLatin1String("content-length"))
            order << name;
        // Each of these has a line of its own in the string to sign, expected empty below. One
        // added by the network layer would make the service compute another signature.
        QVERIFY2(!QStringList({"content-type", "content-md5", "date", "range"}).contains(lower), qPrintable(name));
    }
    // Compares spelling, sequence and number at once: a header sent twice or an extra x-ms- header
    // makes the list longer.
    QCOMPARE(order, QStringList({"Authorization", "x-ms-date", "x-ms-version", "Content-Length", "x-ms-blob-type"}));
    // The port belongs in Host because it is not the default one of https.
    QCOMPARE(values.value("host"), BlobStorageEmulator::HostName(kAccount) + QLatin1Char(':') + QString::number(iStub.port()));
    QCOMPARE(values.value("x-ms-version"), QStringLiteral("2019-12-12"));
    QCOMPARE(values.value("content-length"), QString::number(content.size()));
    QCOMPARE(values.value("x-ms-blob-type"), QStringLiteral("BlockBlob"));
    // An HMAC-SHA256 has 32 bytes. In base64, 30 of them give 40 characters and the last two give
    // three more and one "=", so 43 characters and the padding.
    QVERIFY(QRegularExpression(QStringLiteral("^SharedKey caretakerapp:[A-Za-z0-9+/]{43}=$"))
                .match(values.value("authorization"))
                .hasMatch());

    const QString date = values.value("x-ms-date");
    QVERIFY2(QRegularExpression(QStringLiteral("^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d "
                                               "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} "
                                               "\\d\\d:\\d\\d:\\d\\d GMT$"))
                 .match(date)
                 .hasMatch(),
             qPrintable(date));
    // Cuts the four characters " GMT" and reads the rest with the C locale, whose day and month
    // names are English.
    QDateTime sent = QLocale::c().toDateTime(date.left(date.size() - 4), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"));
    // Relabels the parsed digits as UTC without converting them. Left as local time, they would be
    // off by the machine's zone offset in the comparison below.
    sent.setTimeSpec(Qt::UTC);
    QVERIFY2(sent >= before && sent <= QDateTime::currentDateTimeUtc(), qPrintable(date));

    // The 16 lines the signature covers, as the service builds them.
    const QStringList lines{QStringLiteral("PUT"), QString(), QString(),
                            content.isEmpty() ? QString() : QString::number(content.size()),
                            QString(), QString(), QString(), QString(), QString(), QString(), QString(), QString(),
                            QStringLiteral("x-ms-blob-type:BlockBlob"), QStringLiteral("x-ms-date:") + date,
                            QStringLiteral("x-ms-version:2019-12-12"),
                            QStringLiteral("/caretakerapp/caretakerapp-test-logs/") + blob};
    // Twelve fixed lines (the method, then eleven header values of which only the length may be
    // filled), three x-ms- lines in alphabetical order and the resource. Comparing the split lists
    // also catches a missing or surplus line feed.
    QCOMPARE(request.value(QStringLiteral("stringToSign")).toString().split(QLatin1Char('\n')), lines);
}

void tst_QAzureStorageRestApi::emulatorStoresTheBlob_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("status");
    // 3145745 bytes, deliberately no round size. The loop below fills each byte before the array
    // is used.
    QByteArray random(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    QRandomGenerator generator(38);
    for (char& byte : random)
        byte = char(generator.bounded(256));
    QTest::newRow("3 MiB of random bytes") << random << kKey << 201;
    QTest::newRow("empty file") << QByteArray() << kKey << 201;
    // The key is well-formed base64 of 64 bytes, so the refusal comes from the signature
    // comparison and not from decoding the key.
    QTest::newRow("wrong key") << QByteArray("refused") << kOtherKey << 403;
}

// Each row starts its own emulator, so a blob stored by an earlier row cannot make a later one
// pass. The container is made with the right key even in the wrong-key row, which leaves the
// client's signature as the one thing to refuse.
void tst_QAzureStorageRestApi::emulatorStoresTheBlob()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, key);
    QFETCH(int, status);
    QVERIFY2(BlobStorageEmulator::isAvailable(), "run scripts/install-deps");
    BlobStorageEmulator emulator;
    emulator.addAccount(kAccount, kKey);
    QVERIFY2(emulator.start(iCerts.namedServerCertificate(), iCerts.namedServerKey()), qPrintable(emulator.errorText()));
    QVERIFY2(emulator.createContainer(kAccount, kKey, kContainer, iCerts.caCertificate()),
             qPrintable(emulator.errorText()));

    const QString file = WriteFile(QStringLiteral("stored.bin"), content);
    // The tag keeps the names apart, for example "Logs_AB12_empty_file.zip"; the blanks become
    // underscores.
    const QString blob = QStringLiteral("Logs_AB12_%1.zip").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    QAzureStorageRestApi client(kAccount, key, kContainer, nullptr, emulator.endpointDomain());
    QNetworkReply* reply = client.UploadFile(file, blob, QStringLiteral("BlockBlob"));
    QVERIFY(reply);
    // Attached before WaitFor runs the event loop, so no progress report is missed. The spy keeps
    // its list after the reply is gone.
    QSignalSpy progress(reply, &QNetworkReply::uploadProgress);
    const Finished result = WaitFor(reply);
    QCOMPARE(result.status, status);
    // Progress reports count the bytes sent up to the whole body; the body's
    // size travels in the Content-Length header only, so the reply's total
    // grows with what was sent.
    if (!content.isEmpty() && status == 201) {
        QVERIFY(!progress.isEmpty());
        qint64 sent = 0;
        for (const QList<QVariant>& report : progress) {
            // After 3145745 bytes sent, a 0/0 report would fail the check for growing numbers and
            // reset the final count.
            if (report.at(0).toLongLong() == 0 && report.at(1).toLongLong() == 0)
                continue; // the framework's closing report
            QVERIFY(report.at(0).toLongLong() >= sent);
            sent = report.at(0).toLongLong();
        }
        QCOMPARE(sent, qint64(content.size()));
    }

    QByteArray stored;
    // Reads with the right key in each row, so in the refused row a failed read speaks about the
    // blob and not about the key.
    const bool read = emulator.readBlob(kAccount, kKey, kContainer, blob, iCerts.caCertificate(), stored);
    if (status == 201) {
        QCOMPARE(result.error, QNetworkReply::NoError);
        QVERIFY2(read, qPrintable(emulator.errorText()));
        QCOMPARE(stored.size(), content.size());
        QVERIFY(stored == content);
    } else {
        // A refusal reaches the caller only through the reply.
        QCOMPARE(result.error, QNetworkReply::ContentAccessDenied);
        // The blob must not have been stored in spite of the 403.
        QVERIFY(!read);
    }
}

void tst_QAzureStorageRestApi::missingFileSendsNothing()
{
    QFile::remove(iReport);
    LogCapture log;
    log.Text();
    QAzureStorageRestApi client(kAccount, kKey, kContainer, nullptr, StubDomain());
    const QString missing = iDir.filePath(QStringLiteral("no such file.zip"));
    // A file that cannot be read gives no reply object at all, so callers of UploadFile have to
    // check for null before they connect to it.
    QCOMPARE(client.UploadFile(missing, QStringLiteral("x.zip"), QStringLiteral("BlockBlob")), nullptr);
    QVERIFY(log.Text().contains(QStringLiteral("|Warning|QAzureStorageRestApi::UploadFile|Failed to read the file ") + missing));
    // Nothing went out, not even a connection that a later request could use.
    QCoreApplication::processEvents();
    QVERIFY(StubRequests().isEmpty());
}

// Endpoints that misbehave, played by the test's server over https: every
// transfer ends in bounded time with a bounded read, and none of them is a
// success (201). A redirect is not followed.
void tst_QAzureStorageRestApi::endpointFaults_data()
{
    QTest::addColumn<bool>("silent"); // an endpoint that takes the connection and never reads
    QTest::addColumn<TestHttpServer::Response>("answer");
    // 0 means that the transfer ended before a status line arrived.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("warning");
    // The test's server encrypts a large answer in one go before a byte of
    // it leaves: those rows give the answer time to arrive.
    QTest::addColumn<int>("answerMs");
    using Response = TestHttpServer::Response;
    // The answer column is unused in this row: the client is pointed at the other server, which
    // has none to give.
    QTest::newRow("silent endpoint") << true << Response() << 0 << "nothing was sent for 300 ms" << 300;
    QTest::newRow("no answer at all") << false << Response::withFault(TestHttpServer::Fault::Stall) << 0
                                      << "no whole answer 300 ms after the file was sent" << 300;
    QTest::newRow("answer stalls in its body")
        << false << Response::withFault(TestHttpServer::Fault::StallInBody, QByteArray(1000, 'e'), 10) << 200
        << "no whole answer 300 ms after the file was sent" << 300;
    // 32 << 20 is 33554432 bytes, 512 times the limit of 65536. The status alone would look like
    // success here, so the reply has to carry an error.
    QTest::newRow("huge answer") << false << Response::withStatus(201, QByteArray(32 << 20, 'h')) << 201
                                 << "the answer is larger than 65536 bytes" << 15000;
    // With no length announced, the client can notice the excess only by counting what arrives.
    Response unannounced = Response::withStatus(500, QByteArray(32 << 20, 'h'));
    unannounced.noContentLength = true;
    QTest::newRow("huge answer without length") << false << unannounced << 500 << "the answer is larger than 65536 bytes"
                                                << 15000;
    // The 307 itself is the result, without a warning: the transfer ends normally and the status
    // tells the caller that nothing was stored.
    QTest::newRow("redirect") << false << Response::redirectTo(307, "https://elsewhere.rd.localhost/c/b.zip") << 307 << ""
                              << 300;
}

// Runs one upload with short limits against one of two local servers and checks how it ended: in
// time, with the expected status, not as a success, and with the reason in the log.
void tst_QAzureStorageRestApi::endpointFaults()
{
    QFETCH(bool, silent);
    QFETCH(TestHttpServer::Response, answer);
    QFETCH(int, status);
    QFETCH(QString, warning);
    QFETCH(int, answerMs);
    TestHttpServer endpoint;
    QVERIFY(endpoint.enableTls(iCerts.namedServerCertificate(), iCerts.namedServerKey()));
    QVERIFY(endpoint.listen());
    endpoint.setDefaultResponse(answer);
    // Connections wait in its backlog, never accepted.
    QTcpServer silentEndpoint;
    // The system completes the TCP connection from the backlog, so connecting succeeds, but the
    // TLS handshake gets no answer and no byte of the request can follow.
    QVERIFY(silentEndpoint.listen(QHostAddress::LocalHost));
    silentEndpoint.pauseAccepting();
    const quint16 port = silent ? silentEndpoint.serverPort() : endpoint.port();
    const QString path = WriteFile(QStringLiteral("fault.zip"), QByteArray(4096, 'l'));
    QVERIFY(!path.isEmpty());

    LogCapture log;
    log.Text();
    QAzureStorageRestApi::Limits limits;
    // The expected warnings quote these values ("300 ms"), so a change here has to be made in the
    // rows as well.
    limits.stallMs = 300;
    limits.answerMs = answerMs;
    QAzureStorageRestApi client(kAccount, kKey, kContainer, nullptr,
                                QStringLiteral("%1:%2").arg(QLatin1String(BlobStorageEmulator::kDomain)).arg(port),
                                limits);
    QElapsedTimer clock;
    clock.start();
    QNetworkReply* reply = client.UploadFile(path, QStringLiteral("b.zip"), QStringLiteral("BlockBlob"));
    QVERIFY(reply);
    qint64 received = 0;
    // Connected before the event loop runs. The maximum is kept so that a later, smaller report
    // cannot hide how much had arrived.
    connect(reply, &QNetworkReply::downloadProgress, this, [&received](qint64 aReceived, qint64) { received = qMax(received, aReceived); });
    const Finished result = WaitFor(reply);
    qInfo("ended after %lld ms, %lld bytes of the answer received", clock.elapsed(), received);
    // Allows 10 s beyond the row's limit, at most 25 s. That is below the 60 s of WaitFor, so a
    // client that does not give up fails here.
    QVERIFY(clock.elapsed() < answerMs + 10000);
    QCOMPARE(result.status, status);
    // Status and error count together: the huge answer has 201 with an error, the redirect may
    // have no error but has 307.
    QVERIFY(result.error != QNetworkReply::NoError || result.status != 201);
    // The client keeps at most answerBytes of the answer and gives up there;
    // how much more the network thread took off the connection before the
    // abort reached it depends on scheduling, but never the whole answer.
    if (answer.body.size() > limits.answerBytes)
        QVERIFY2(received < answer.body.size(), qPrintable(QString::number(received)));
    // Only the redirect row has an empty text, as nothing is given up there.
    if (!warning.isEmpty())
        QVERIFY(log.Text().contains(QStringLiteral("|Warning|QAzureStorageRestApi::UploadFile|The upload is given up: ") + warning));
    // A second request would mean a retry. The silent row leaves this server without any.
    QVERIFY(endpoint.requests().size() <= 1);
}

void tst_QAzureStorageRestApi::generateUrl_data()
{
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("blob");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("url");
    // An empty domain selects the public endpoint.
    QTest::newRow("public endpoint") << QString() << "Logs_X_1.zip" << QString()
                                     << "https://caretakerapp.blob.core.windows.net/caretakerapp-logs/Logs_X_1.zip";
    QTest::newRow("with port") << "blob.rd.localhost:8443" << "a.zip" << QString()
                               << "https://caretakerapp.blob.rd.localhost:8443/caretakerapp-logs/a.zip";
    QTest::newRow("query") << "blob.rd.localhost" << "a.zip" << "comp=block&blockid=AA"
                           << "https://caretakerapp.blob.rd.localhost/caretakerapp-logs/a.zip?comp=block&blockid=AA";
    // The slash stays as a folder separator, while "#" and "?" must be escaped: left as they are,
    // they would start the fragment or the query and cut the blob's name short.
    QTest::newRow("escaped name, folders kept") << QString() << "dir/a b#?.zip" << QString()
                                                << "https://caretakerapp.blob.core.windows.net/caretakerapp-logs/"
                                                   "dir/a%20b%23%3F.zip";
}

void tst_QAzureStorageRestApi::generateUrl()
{
    QFETCH(QString, domain);
    QFETCH(QString, blob);
    QFETCH(QString, query);
    QFETCH(QString, url);
    const QAzureStorageRestApi client(kAccount, kKey, QStringLiteral("caretakerapp-logs"), nullptr, domain);
    QCOMPARE(client.GenerateUrl(blob, query), url);
}

void tst_QAzureStorageRestApi::dateIsEnglishUtc()
{
    // A default-constructed QLocale is a copy of the current default, kept to be restored.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QDateTime earliest = QDateTime::currentDateTimeUtc().addSecs(-1);
    const QString date = QAzureStorageRestApi::GetRfc1123Date();
    // Restored before the checks, because a failing QVERIFY2 leaves the function at once and the
    // later tests would run with German as the default.
    QLocale::setDefault(before);
    QDateTime parsed = QLocale::c().toDateTime(date, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    parsed.setTimeSpec(Qt::UTC);
    // German day or month names would not parse with the C locale and give an invalid date.
    QVERIFY2(parsed.isValid(), qPrintable(date));
    QVERIFY2(parsed >= earliest && parsed <= QDateTime::currentDateTimeUtc(), qPrintable(date));
}

void tst_QAzureStorageRestApi::logsNeitherKeyNorSignature()
{
    QFile::remove(iReport);
    LogCapture log;
    log.Text();
    // The six bytes of content are the "6" after "PUT" in the signed text expected below; the
    // empty lines around it vanish with their line feeds.
    const QString file = WriteFile(QStringLiteral("logged.bin"), QByteArray("logged"));
    {
        // The inner scope destroys the client before the log is read, so that the destructor's
        // line is in it.
        QAzureStorageRestApi client(kAccount, kKey, kContainer, nullptr, StubDomain());
        QCOMPARE(WaitFor(client.UploadFile(file, QStringLiteral("Logs_1.zip"), QStringLiteral("BlockBlob"))).status, 201);
    }
    const QString text = log.Text();
    const QList<QJsonObject> requests = StubRequests();
    QCOMPARE(requests.size(), 1);
    QString authorization;
    for (const QJsonValue& header : requests.first().value(QStringLiteral("headers")).toArray()) {
        if (header.toArray().at(0).toString() == QLatin1String("Authorization"))
            authorization = header.toArray().at(1).toString();
    }
    // Everything after the first colon of "SharedKey account:signature"; base64 itself has no
    // colon.
    const QString signature = authorization.section(QLatin1Char(':'), 1);
    // Makes sure that the whole signature was cut out. A wrong piece could be missing from the log
    // without proving anything.
    QCOMPARE(signature.size(), 44);

    // The line feed right after the stars shows that nothing of the signature follows them.
    QVERIFY(text.contains(QStringLiteral("|QAzureStorageRestApi::UploadFile|Header. Authorization: SharedKey caretakerapp:***\n")));
    QVERIFY(text.contains(QStringLiteral("|QAzureStorageRestApi::UploadFile|Header. x-ms-blob-type: BlockBlob")));
    QVERIFY(text.contains(QStringLiteral("|QAzureStorageRestApi::GenerateAutorizationHeader|The SharedKey is caretakerapp:***")));
    // The string to sign, its line feeds dropped by the log.
    QVERIFY(text.contains(QStringLiteral("|QAzureStorageRestApi::GenerateAutorizationHeader|theSignature is "
                                         "PUT6x-ms-blob-type:BlockBlobx-ms-date:")));
    QVERIFY(text.contains(QStringLiteral("|QAzureStorageRestApi::~QAzureStorageRestApi|Enter.")));
    QVERIFY(!text.contains(signature));
    QVERIFY(!text.contains(kKey));
    // Catches a key that is logged cut short, which the search for the whole key would miss.
    QVERIFY(!text.contains(kKey.left(20)));
}

// Makes a QCoreApplication: the network code gets its event loop and the test needs no display.
QTEST_GUILESS_MAIN(tst_QAzureStorageRestApi)
#include "tst_QAzureStorageRestApi.moc"
