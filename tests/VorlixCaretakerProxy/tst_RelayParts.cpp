// The relay's parts that need no network: URL rewrite filters, Digest
// credentials, the forwarding request's head rewriting and answer-head
// reading, counters, debug dumps, the peek record, the proxy status document,
// the target policy and log redaction of raw HTTP messages.
#include "AppendMuidToRescuePackUrlFilter.h"
#include "AppleITunesUrlRewriteFilter.h"
#include "EtagInfo.h"
#include "HookedSingleton.h"
#include "LogCapture.h"
#include "MakerNames.h"
#include "NetLog.h"
#include "PerfInfo.h"
#include "ProxyChannel.h"
#include "ProxyDebugUtils.h"
#include "ProxyGetRequest.h"
#include "ProxyRequest.h"
#include "RelayAgent.h"
#include "RelayProxy.h"
#include "RelayTargetPolicy.h"
#include "RepairIncorrectRescueUrlFilter.h"
#include "SingletonHook.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

using Lengths = QList<QPair<qint64, qint64>>;

namespace
{
// Lower-case hexadecimal, the form in which Digest feeds one hash into the next.
QByteArray Md5Hex(const QByteArray& aData)
{
    return QCryptographicHash::hash(aData, QCryptographicHash::Md5).toHex();
}

// Host and port are set only for the two methods that name a proxy here. The credentials are set
// every time, so aPassword alone tells whether they are to be sent.
ProxyChain Chain(ProxyChain::kProxyMethod aMethod, bool aPassword, const QString& aHost = QStringLiteral("proxy.test"),
                 int aPort = 3128)
{
    ProxyChain chain;
    chain.SetMethod(aMethod);
    if (aMethod == ProxyChain::kManual || aMethod == ProxyChain::kAutomatic) {
        chain.SetHostname(aHost);
        chain.SetPort(aPort);
    }
    chain.SetUsername(QStringLiteral("user"));
    chain.SetPassword(QStringLiteral("s3cret"));
    chain.SetProxyRequiresPassword(aPassword);
    return chain;
}

// The header line expected for Chain()'s credentials, without its CRLF.
const QByteArray kBasic = "Proxy-Authorization: Basic " + QByteArray("user:s3cret").toBase64();

// Exposes the throttler's challenge setters for a refused request.
class Refused : public ProxyThrottler
{
public:
    Refused()
        : ProxyThrottler(nullptr)
    {
    }
};
} // namespace

// The tests build their own objects and mostly stand alone. What they share are the process-wide
// records EtagInfo and PerfInfo, the log and the maker hosts, so a test that changes one of these
// puts it back or starts by clearing it.
class tst_RelayParts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void filters_data();
    void filters();
    void rescueFiltersWorkTogether();

    void digestResponse_data();
    void digestResponse();
    void digestCredentialsText();
    void clientNonces();

    void parseRequest_data();
    void parseRequest();
    void retryCarriesOneCredentialsLine();
    void requestBodyAndHeaders();
    void answerHead_data();
    void answerHead();
    void challenges();
    void answerHeadIsBounded();
    void directTunnelCollectsNoHead();

    void domainNames_data();
    void domainNames();

    void perfInfoText();
    void debugDumps();
    void etagInfoIsOneRegisteredRecord();
    void sharedRecordsAcrossThreads();
    void proxyStatusDocument_data();
    void proxyStatusDocument();
    void targetPolicy_data();
    void targetPolicy();
    void peekDatesAndAuthorities();
    void makerHostsSeam();
    void messagesAreLoggedWithoutSecrets_data();
    void messagesAreLoggedWithoutSecrets();
    void keepAliveFailuresAreLogged();
    void ownPage();
};

// The hook has to be in place before the first singleton is asked for.
void tst_RelayParts::initTestCase()
{
    HookedSingleton::InstallHook(new SingletonHook());
}

// The output column holds the unchanged URL where nothing is rewritten, since the filters fill
// their result in that case too.
void tst_RelayParts::filters_data()
{
    QTest::addColumn<int>("kind"); // 0 trailing dot, 1 rescue repair, 2 MUID append
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<bool>("rewritten");
    QTest::addColumn<QByteArray>("output");

    const QByteArray types = "http://devicetypes.vorlix.com/devicetypes/";
    const QByteArray restore = "http://pnd.vorlix.com/csl/packages/restore/";
    // Only a dot that ends the host goes; the one in "a.bin" stays.
    QTest::newRow("dot before path") << 0 << QByteArray("http://dl.example.com./pkg/a.bin") << true
                                     << QByteArray("http://dl.example.com/pkg/a.bin");
    QTest::newRow("dot at the end") << 0 << QByteArray("http://dl.example.com.") << true
                                    << QByteArray("http://dl.example.com");
    QTest::newRow("no scheme") << 0 << QByteArray("dl.example.com./a.") << false << QByteArray("dl.example.com./a.");
    // The dot would have to stand right before the path or the end. Here the port follows the
    // host, and the dot that ends the path does not count.
    QTest::newRow("port") << 0 << QByteArray("http://dl.example.com:80/a.") << false
                          << QByteArray("http://dl.example.com:80/a.");
    QTest::newRow("dot in path only") << 0 << QByteArray("http://dl.example.com/a./b") << false
                                      << QByteArray("http://dl.example.com/a./b");

    // The type is the text up to the next slash. The path behind it is dropped and the query is
    // kept, so "NAV7/x/y?v=1&w=2" becomes "NAV7?v=1&w=2".
    QTest::newRow("type with path and query") << 1 << types + "NAV7/x/y?v=1&w=2" << true << restore + "NAV7?v=1&w=2";
    QTest::newRow("type with slash only") << 1 << types + "NAV7/" << true << restore + "NAV7";
    // The type is recognised only by the slash behind it. Without one the result is the bare
    // restore address, and in the next row the query is gone as well.
    QTest::newRow("type without slash") << 1 << types + "NAV7" << true << restore;
    QTest::newRow("query without slash") << 1 << types + "NAV7?v=1" << true << restore;
    // The host is compared with regard to case, so capitals prevent the match.
    QTest::newRow("other case") << 1 << QByteArray("http://DEVICETYPES.vorlix.com/devicetypes/NAV7/")
                                << false << QByteArray("http://DEVICETYPES.vorlix.com/devicetypes/NAV7/");

    // The item is joined with "?" if there is no query yet and with "&" if there is one.
    QTest::newRow("no query") << 2 << restore + "NAV7" << true << restore + "NAV7?muid=M1";
    QTest::newRow("query") << 2 << restore + "NAV7?v=1" << true << restore + "NAV7?v=1&muid=M1";
    // A question mark counts as the start of a query only behind "/restore/", so this URL gets a
    // second one.
    QTest::newRow("query before restore") << 2 << QByteArray("http://h/x?a=1/restore/NAV7") << true
                                          << QByteArray("http://h/x?a=1/restore/NAV7?muid=M1");
    // The text "muid" anywhere in the URL, even in the host, stops the filter.
    QTest::newRow("has muid") << 2 << QByteArray("http://muid.h/restore/NAV7") << false
                              << QByteArray("http://muid.h/restore/NAV7");
    // That search minds the case: "MUID" is not found and a second item is added.
    QTest::newRow("capital MUID") << 2 << restore + "NAV7?MUID=X" << true << restore + "NAV7?MUID=X&muid=M1";
    QTest::newRow("not a restore URL") << 2 << QByteArray("http://h/packages/NAV7") << false
                                       << QByteArray("http://h/packages/NAV7");
}

void tst_RelayParts::filters()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, url);
    QFETCH(bool, rewritten);
    QFETCH(QByteArray, output);
    std::unique_ptr<IUrlRewriteFilter> original;
    if (kind == 0)
        original.reset(new AppleITunesUrlRewriteFilter());
    else if (kind == 1)
        original.reset(new RepairIncorrectRescueUrlFilter());
    else
        original.reset(new AppendMuidToRescuePackUrlFilter(QStringLiteral("M1")));
    // A clone behaves as the original, any number of times.
    IUrlRewriteFilter* clone = original->Clone();
    // The clone runs twice to show that one call leaves nothing behind that changes the next.
    for (IUrlRewriteFilter* filter : {original.get(), clone, clone}) {
        // Starts with other text, so that a filter that returns false without setting the result
        // is noticed.
        QByteArray result = "stale";
        QCOMPARE(filter->Rewrite(url, result), rewritten);
        QCOMPARE(result, output);
    }
    // A clone is given back through its own Delete(); the original belongs to the unique_ptr.
    clone->Delete();
}

void tst_RelayParts::rescueFiltersWorkTogether()
{
    // In rescue mode a device-type URL becomes the restore URL with the MUID,
    // and the agent's list is rebuilt in the fixed order.
    RelayAgent agent(QStringLiteral("127.0.0.1"), 1, nullptr, ProxyChain(), nullptr);
    // Called by name through the meta-object, so a renamed slot or a changed signature makes this
    // fail at run time and not when compiling.
    QVERIFY(QMetaObject::invokeMethod(&agent, "onAddUrlFilters", Q_ARG(bool, true), Q_ARG(QString, QStringLiteral("ABC"))));
    QCOMPARE(agent.UrlFilters().size(), 3);
    // The order is part of the result: the append filter acts on restore URLs only, so the repair
    // that makes them has to come before it.
    QVERIFY(dynamic_cast<AppleITunesUrlRewriteFilter*>(agent.UrlFilters().at(0)));
    QVERIFY(dynamic_cast<RepairIncorrectRescueUrlFilter*>(agent.UrlFilters().at(1)));
    QVERIFY(dynamic_cast<AppendMuidToRescuePackUrlFilter*>(agent.UrlFilters().at(2)));
    QByteArray url = "http://devicetypes.vorlix.com/devicetypes/NAV7/list?lang=en";
    // Each output is the next input. The return value can be ignored because the output holds the
    // URL in either case. The dot filter changes nothing, the repair gives restore/NAV7?lang=en,
    // and the last one adds "&muid=ABC".
    for (IUrlRewriteFilter* filter : agent.UrlFilters()) {
        QByteArray out;
        filter->Rewrite(url, out);
        url = out;
    }
    QCOMPARE(url, QByteArray("http://pnd.vorlix.com/csl/packages/restore/NAV7?lang=en&muid=ABC"));
    // The list is replaced and not added to: outside rescue mode one filter of the three remains.
    QVERIFY(QMetaObject::invokeMethod(&agent, "onAddUrlFilters", Q_ARG(bool, false), Q_ARG(QString, QString())));
    QCOMPARE(agent.UrlFilters().size(), 1);
    agent.Stop(); // never started: closes nothing, deletes the clones
    QCOMPARE(agent.UrlFilters().size(), 0);
}

// An empty algorithm means that the option is absent. For qop a separate flag says so, because its
// absence selects the older form of the response.
void tst_RelayParts::digestResponse_data()
{
    QTest::addColumn<QByteArray>("algorithm");
    QTest::addColumn<QByteArray>("qop");
    QTest::addColumn<bool>("hasQop");
    QTest::newRow("RFC 2617 3.5") << QByteArray() << QByteArray("auth") << true;
    QTest::newRow("no qop") << QByteArray() << QByteArray() << false;
    QTest::newRow("md5-sess any case") << QByteArray("MD5-Sess") << QByteArray("auth") << true;
    QTest::newRow("auth-int any case") << QByteArray() << QByteArray("Auth-Int") << true;
}

// Works the expected value out step by step with Qt's hash and compares it with the method's.
void tst_RelayParts::digestResponse()
{
    QFETCH(QByteArray, algorithm);
    QFETCH(QByteArray, qop);
    QFETCH(bool, hasQop);
    AuthenticationInfo info(QStringLiteral("Digest"));
    const QByteArray nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    info.iOptions.insert("nonce", nonce);
    // The option is inserted only when the row has one; an empty entry would not be the same as a
    // missing one.
    if (hasQop)
        info.iOptions.insert("qop", qop);
    if (!algorithm.isEmpty())
        info.iOptions.insert("algorithm", algorithm);
    const QByteArray user = "Mufasa", realm = "testrealm@host.com", password = "Circle Of Life";
    const QByteArray nc = "00000001", cnonce = "0a4f113b", method = "GET", uri = "/dir/index.html";
    // The last argument matters to auth-int alone. It is empty here, so the text hashed for the
    // request then ends in a bare colon.
    const QByteArray response = info.DigestMd5Response(user, realm, password, nc, cnonce, method, uri, QByteArray());

    // Kept as raw bytes, as both forms below apply toHex() where they use it.
    QByteArray ha1 = QCryptographicHash::hash(user + ':' + realm + ':' + password, QCryptographicHash::Md5);
    // The session form hashes once more, over the hexadecimal first hash, the nonce and the client
    // nonce.
    if (!algorithm.isEmpty())
        ha1 = QCryptographicHash::hash(ha1.toHex() + ':' + nonce + ':' + cnonce, QCryptographicHash::Md5);
    const QByteArray ha2 = Md5Hex(method + ':' + uri + (qop.toLower() == "auth-int" ? QByteArray(":") : QByteArray()));
    // The qop enters the hash in the case it came in, "Auth-Int" for example, although it is
    // recognised in any case. Without a qop the count and the client nonce are left out too.
    const QByteArray expected = hasQop ? Md5Hex(ha1.toHex() + ':' + nonce + ':' + nc + ':' + cnonce + ':' + qop + ':' + ha2)
                                       : Md5Hex(ha1.toHex() + ':' + nonce + ':' + ha2);
    QCOMPARE(response, expected);
    // The value printed in the standard. It also checks the calculation above, which otherwise
    // could share a mistake with the code.
    if (QByteArray(QTest::currentDataTag()) == "RFC 2617 3.5")
        QCOMPARE(response, QByteArray("6629fae49393a05397450978507c4ef1"));
}

// Compares the text as a whole, because the order and the quotes count: qop and nc stand without
// quotes, cnonce with them.
void tst_RelayParts::digestCredentialsText()
{
    AuthenticationInfo info(QStringLiteral("Digest"));
    info.iOptions.insert("realm", "testrealm@host.com");
    info.iOptions.insert("nonce", "dcd98b7102dd2f0e8b11d0f600bfb0c093");
    info.iOptions.insert("opaque", "5ccc069c403ebaf9f0171e9517f40e41");
    info.iOptions.insert("qop", "auth");
    // Sent as nc=00000001, the value that the expected response is computed with.
    info.iNonceCount = 1;
    QCOMPARE(info.DigestCredentials(QStringLiteral("GET"), QStringLiteral("/dir/index.html"), QStringLiteral("Mufasa"),
                                    QStringLiteral("Circle Of Life"), "0a4f113b"),
             QByteArray("username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                        "uri=\"/dir/index.html\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", "
                        "response=\"6629fae49393a05397450978507c4ef1\", qop=auth, nc=00000001, cnonce=\"0a4f113b\""));

    // Without qop and opaque, with an algorithm: ends with the algorithm item.
    AuthenticationInfo plain(QStringLiteral("Digest"));
    plain.iOptions.insert("realm", "r");
    plain.iOptions.insert("nonce", "n");
    plain.iOptions.insert("algorithm", "MD5");
    // Decimal 26 is 1a in hexadecimal, which tells the two notations apart in the nc check below.
    plain.iNonceCount = 26;
    const QByteArray text = plain.DigestCredentials(QStringLiteral("CONNECT"), QStringLiteral("h:443"),
                                                    QStringLiteral("u"), QStringLiteral("p"), "c");
    QVERIFY(text.endsWith(", algorithm=MD5"));
    QVERIFY(!text.contains("opaque="));
    // The count belongs to qop and is left out without it, although iNonceCount is set.
    QVERIFY(!text.contains("nc="));
    // The nonce count is eight lower-case hexadecimal digits.
    plain.iOptions.insert("qop", "auth");
    QVERIFY(plain.DigestCredentials(QStringLiteral("GET"), QStringLiteral("/"), QStringLiteral("u"), QStringLiteral("p"), "c")
                .contains(", nc=0000001a, "));

    // A first attempt's record.
    const AuthenticationInfo first(QStringLiteral("Basic"));
    QVERIFY(first.iValid);
    QCOMPARE(first.iNonceCount, 0);
    QCOMPARE(first.iOptions.size(), 1);
    // This "method" is not the HTTP method but the name of the header that carries the
    // credentials. A first attempt expects to need them for the proxy.
    QCOMPARE(first.iOptions.value("method"), QByteArray("Proxy-Authorization"));
}

void tst_RelayParts::clientNonces()
{
    const QByteArray a = AuthenticationInfo::NewClientNonce();
    const QByteArray b = AuthenticationInfo::NewClientNonce();
    // retryCarriesOneCredentialsLine() cuts 32 characters out of a header, so it depends on this
    // length.
    QCOMPARE(a.size(), 32);
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(QString::fromLatin1(a)).hasMatch());
    // Two calls in a row must differ.
    QVERIFY(a != b);
}

// Host and port are the place the relay connects to, which is the proxy if there is one; target is
// the host the device asked for. In rows where nothing is made, the remaining columns are fillers
// the test never reads.
void tst_RelayParts::parseRequest_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("method");
    QTest::addColumn<bool>("password");
    QTest::addColumn<bool>("made");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("target");

    // Holds what the rewriting has to deal with: an absolute URL, the older version, two
    // connection headers to drop and an Authorization that is meant for the server.
    const QByteArray get = "GET http://h:8080/a?b HTTP/1.0\r\nHost: h:8080\r\nProxy-Connection: keep-alive\r\n"
                           "Connection: close\r\nAuthorization: Basic ZGV2\r\nX-A: 1\r\n\r\n";
    // The headers that survive, in their old order.
    const QByteArray forwarded = "Host: h:8080\r\nAuthorization: Basic ZGV2\r\nX-A: 1\r\n";
    // The head is finished only by its empty line; until then no request is made.
    QTest::newRow("no empty line") << QByteArray("GET http://h/ HTTP/1.1\r\nHost: h\r\n") << 0 << false << false
                                   << QString() << 0 << QString() << QByteArray() << QString();
    // The version must stand before the first empty line. One that follows later belongs to other
    // data and does not complete the request line.
    QTest::newRow("version after empty line") << QByteArray("GET /\r\n\r\nx HTTP/1.1\r\n\r\n") << 0 << false << false
                                              << QString() << 0 << QString() << QByteArray() << QString();
    // The server gets just the path and query, with the version raised to 1.1.
    QTest::newRow("direct") << get << int(ProxyChain::kDirect) << false << true << "h" << 8080 << "GET"
                            << "GET /a?b HTTP/1.1\r\n" + forwarded + "\r\n" << "h";
    // Credentials are for an upstream proxy, so a direct request carries none even with a password
    // set.
    QTest::newRow("direct, password set: none sent") << get << int(ProxyChain::kDirect) << true << true << "h" << 8080
                                                     << "GET" << "GET /a?b HTTP/1.1\r\n" + forwarded + "\r\n" << "h";
    // Through a proxy the URL stays absolute, and the relay adds its own Proxy-Connection in place
    // of the device's. The verb is CONNECT although the request is a GET.
    QTest::newRow("manual") << get << int(ProxyChain::kManual) << false << true << "proxy.test" << 3128 << "CONNECT"
                            << "GET http://h:8080/a?b HTTP/1.1\r\n" + forwarded + "Proxy-Connection: Keep-Alive\r\n\r\n"
                            << "h";
    QTest::newRow("manual with password") << get << int(ProxyChain::kManual) << true << true << "proxy.test" << 3128
                                          << "CONNECT"
                                          << "GET http://h:8080/a?b HTTP/1.1\r\n" + forwarded
                                                 + "Proxy-Connection: Keep-Alive\r\n" + kBasic + "\r\n\r\n"
                                          << "h";
    // The test sets the port to 0 for this row. A proxy without a port counts as none, so the
    // request takes the direct form.
    QTest::newRow("manual without a port is direct") << get << int(ProxyChain::kManual) << true << true << "h" << 8080
                                                     << "GET" << "GET /a?b HTTP/1.1\r\n" + forwarded + "\r\n" << "h";
    // Neither the URL nor a header names a host, so there is nowhere to connect to.
    QTest::newRow("no host") << QByteArray("POST /x HTTP/1.1\r\nContent-Length: 0\r\n\r\n") << 0 << false << false
                             << QString() << 0 << QString() << QByteArray() << QString();
    // The brackets are taken off for connecting but stay in the Host header.
    QTest::newRow("IPv6 host") << QByteArray("GET http://[::1]:81/ HTTP/1.1\r\nHost: [::1]:81\r\n\r\n") << 0 << false
                               << true << "::1" << 81 << "GET" << QByteArray("GET / HTTP/1.1\r\nHost: [::1]:81\r\n\r\n")
                               << "::1";

    const QByteArray tunnel = "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\nProxy-Authorization: Basic ZGV2\r\n\r\n";
    // Nothing is sent to the target of a direct tunnel on the device's behalf, so the request is
    // empty.
    QTest::newRow("tunnel direct") << tunnel << int(ProxyChain::kAutoDetect) << false << true << "h" << 443 << "CONNECT"
                                   << QByteArray() << "h";
    // A tunnel needs its port written out; there is no default to fall back on.
    QTest::newRow("tunnel without port") << QByteArray("CONNECT h HTTP/1.1\r\nHost: h\r\n\r\n") << 0 << false << false
                                         << QString() << 0 << QString() << QByteArray() << QString();
    // With no password required the head goes on byte for byte, including the device's own
    // credentials. The next row shows them replaced by the relay's.
    QTest::newRow("tunnel through proxy") << tunnel << int(ProxyChain::kManual) << false << true << "proxy.test" << 3128
                                          << "CONNECT" << tunnel << "h";
    QTest::newRow("tunnel through proxy with password")
        << tunnel << int(ProxyChain::kAutomatic) << true << true << "proxy.test" << 3128 << "CONNECT"
        << "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n" + kBasic + "\r\n\r\n" << "h";
    const QByteArray old = "CONNECT h:443 HTTP/1.0\r\nHost: h:443\r\n\r\n";
    // The relay adds credentials to a tunnel request only for HTTP/1.1; the older version goes on
    // untouched despite the password.
    QTest::newRow("HTTP/1.0 tunnel: no credentials") << old << int(ProxyChain::kManual) << true << true << "proxy.test"
                                                     << 3128 << "CONNECT" << old << "h";
}

void tst_RelayParts::parseRequest()
{
    QFETCH(QByteArray, buffer);
    QFETCH(int, method);
    QFETCH(bool, password);
    QFETCH(bool, made);
    // Takes the place of the device's socket and becomes the request's parent. It is declared
    // before the unique_ptr, so the request is destroyed first and the parent does not delete it a
    // second time.
    QBuffer local;
    QVERIFY(local.open(QIODevice::ReadWrite));
    ProxyChain chain = Chain(ProxyChain::kProxyMethod(method), password);
    // Picked by the row's name, so renaming the row changes what it tests.
    if (QByteArray(QTest::currentDataTag()) == "manual without a port is direct")
        chain.SetPort(0);
    std::unique_ptr<ProxyRequest> made_(
        ProxyRequest::ParseRequest(buffer, chain, AuthenticationInfo(QStringLiteral("Basic")), &local));
    // Rows that expect no request end here.
    QCOMPARE(made_ != nullptr, made);
    if (!made)
        return;
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, verb);
    QFETCH(QByteArray, request);
    QFETCH(QString, target);
    QCOMPARE(made_->Host(), host);
    QCOMPARE(int(made_->Port()), port);
    QCOMPARE(made_->Method(), verb);
    QCOMPARE(made_->Request(), request);
    QCOMPARE(made_->TargetHost(), target);
    QCOMPARE(made_->parent(), static_cast<QObject*>(&local));
    // A request for the upstream proxy goes to it without a proxy of its own.
    if (made_->ViaUpstreamProxy())
        QCOMPARE(made_->SocketProxy().type(), QNetworkProxy::NoProxy);
}

// Sends one request through the parser twice, as after a 407: first with Basic, then with the
// first result as input and a Digest challenge. No line may pile up on the way.
void tst_RelayParts::retryCarriesOneCredentialsLine()
{
    QBuffer local;
    QVERIFY(local.open(QIODevice::ReadWrite));
    const ProxyChain chain = Chain(ProxyChain::kManual, true);
    const QByteArray device = "GET http://h:8080/a?b HTTP/1.1\r\nHost: h:8080\r\nProxy-Authorization: Basic ZGV2\r\n"
                              "Authorization: Basic b3JpZ2lu\r\n\r\n";
    std::unique_ptr<ProxyRequest> first(
        ProxyRequest::ParseRequest(device, chain, AuthenticationInfo(QStringLiteral("Basic")), &local));
    QVERIFY(first);
    // The device's own Proxy-Authorization gives way to the relay's; its
    // Authorization for the server stays.
    QCOMPARE(first->Request().count("Proxy-Authorization"), 1);
    QVERIFY(first->Request().contains(kBasic + "\r\n"));
    QVERIFY(first->Request().contains("Authorization: Basic b3JpZ2lu\r\n"));

    Refused refused;
    // Filled by hand with what a refused request would have read from the proxy's answer.
    refused.SetAuthenticationType(QStringLiteral("Digest"));
    // Has no algorithm and no opaque, so the response is plain MD5 with qop.
    QHash<QByteArray, QByteArray> options{{"method", "Proxy-Authorization"}, {"realm", "r"}, {"nonce", "n"}, {"qop", "auth"}};
    refused.SetOptions(options);
    // The nonce count of 1 comes back as 00000001 in the response worked out below.
    const AuthenticationInfo retry(&refused, 1);
    // The input is the relay's own head, so the line to replace is now its Basic one.
    std::unique_ptr<ProxyRequest> second(ProxyRequest::ParseRequest(first->Request(), chain, retry, &local));
    QVERIFY(second);
    const QByteArray head = second->Request();
    QCOMPARE(head.count("Proxy-Authorization"), 1);
    QVERIFY(head.contains("Authorization: Basic b3JpZ2lu\r\n"));
    // The line was already there from the first pass and must not be added again.
    QCOMPARE(head.count("Proxy-Connection: Keep-Alive"), 1);
    const int line = head.indexOf("Proxy-Authorization: Digest ");
    QVERIFY(line > 0);
    // The head ends in two CRLFs, four bytes. If the first of them ends this line, no header
    // follows it.
    QCOMPARE(head.indexOf("\r\n", line), head.size() - 4); // the last header line
    // The Digest names the request's own method and its absolute-form target.
    QVERIFY(head.contains("uri=\"http://h:8080/a?b\""));
    // User and password come from Chain(), the realm "r" from the options above.
    const QByteArray ha1 = QCryptographicHash::hash("user:r:s3cret", QCryptographicHash::Md5).toHex();
    // Eight is the length of the text searched for, up to and including the opening quote.
    const int cnonceAt = head.indexOf("cnonce=\"") + 8;
    // The client nonce is random, so it is read from the head and the response is recomputed with
    // it.
    const QByteArray cnonce = head.mid(cnonceAt, 32);
    const QByteArray response =
        Md5Hex(ha1 + ":n:00000001:" + cnonce + ":auth:" + Md5Hex("GET:http://h:8080/a?b"));
    QVERIFY2(head.contains("response=\"" + response + "\""), head.constData());
}

void tst_RelayParts::requestBodyAndHeaders()
{
    QBuffer local;
    QVERIFY(local.open(QIODevice::ReadWrite));
    // Two lengths, in different case and with different values, and a body of 10 bytes that
    // matches neither.
    const QByteArray post = "POST /u HTTP/1.1\r\nHost: h\r\nContent-Length: 12\r\ncontent-length: 7\r\n\r\n0123456789";
    std::unique_ptr<ProxyRequest> request(
        ProxyRequest::ParseRequest(post, ProxyChain(), AuthenticationInfo(QStringLiteral("Basic")), &local));
    QVERIFY(request);
    QVERIFY(request->IsPost());
    QVERIFY(!request->IsDizidov());
    QVERIFY(request->Request().endsWith("\r\n\r\n0123456789"));
    // The first header wins, and the answer is what it says, 12, not the bytes present.
    QCOMPARE(request->RequestContentLength(), qint64(12));
    request->SetHeaders({"Content-Length: abc"});
    // Minus one stands for a length that is unknown, whether the value is no number or, as below,
    // the header is missing.
    QCOMPARE(request->RequestContentLength(), qint64(-1));
    request->SetHeaders({"X: 1"});
    QCOMPARE(request->RequestContentLength(), qint64(-1));
    QVERIFY(ProxyRequest::IsPost(QByteArray("POST / HTTP/1.1")));
    // Method names are compared with regard to case.
    QVERIFY(!ProxyRequest::IsPost(QByteArray("post / HTTP/1.1")));
    QVERIFY(ProxyRequest::IsDizidov(QByteArray("CONNECT h:1 HTTP/1.1")));
    QVERIFY(ProxyRequest::RequestComplete("GET / HTTP/1.1\r\n\r\n"));
    // A version and an empty line are not enough; something has to stand before them.
    QVERIFY(!ProxyRequest::RequestComplete(" HTTP/1.1\r\n\r\n"));
}

// The answer comes in two pieces, cut at split. While the head is unfinished the result is the
// size of the piece. When it is finished, a plain request returns the length of the whole head,
// and one made with CONNECT the size of the piece again.
void tst_RelayParts::answerHead_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("split");
    QTest::addColumn<qint64>("firstResult");
    QTest::addColumn<qint64>("secondResult");
    QTest::addColumn<int>("status");
    QTest::addColumn<quint64>("length");

    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nX-Pad: ";
    // The padding makes the head exactly 300 bytes: what is there already and the four closing
    // bytes are taken off 300.
    head += QByteArray(300 - head.size() - 4, 'p') + "\r\n\r\n";
    const QByteArray answer = head + QByteArray(50, 'b');
    // Cut at 200 of 350 bytes. The second piece has 150 bytes, but the result is 300, the head
    // counted from the start of the answer.
    QTest::newRow("plain request, head split") << "GET" << answer << 200 << qint64(200) << qint64(300) << 200
                                               << quint64(1000);
    // Same bytes, but the second result is the 150 of the piece itself.
    QTest::newRow("request through the proxy") << "CONNECT" << answer << 200 << qint64(200) << qint64(150) << 200
                                               << quint64(1000);
    QByteArray old = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    // The status of an HTTP/1.0 answer is not taken, while its length is.
    QTest::newRow("HTTP/1.0: no status") << "GET" << old << 10 << qint64(10) << qint64(old.size() - 5) << 0
                                         << quint64(5);
    QByteArray letters = "HTTP/1.1 200 OK\r\nContent-Length: many\r\n\r\nhello";
    // A length that is not a number reads as 0, and the status is still taken.
    QTest::newRow("length not a number") << "GET" << letters << 5 << qint64(5) << qint64(letters.size() - 5) << 200
                                         << quint64(0);
}

void tst_RelayParts::answerHead()
{
    QFETCH(QString, method);
    QFETCH(QByteArray, answer);
    QFETCH(int, split);
    QBuffer local;
    QVERIFY(local.open(QIODevice::ReadWrite));
    ProxyRequest request("GET / HTTP/1.1\r\n\r\n", method, QStringLiteral("h"), 80, &local, QString(), QString());
    QTEST(request.InspectResponse(answer.left(split)), "firstResult");
    // No status is given out before the head is complete, even if the status line has already
    // come.
    QCOMPARE(request.ResponseStatusCode(), 0);
    QTEST(request.InspectResponse(answer.mid(split)), "secondResult");
    QTEST(request.ResponseStatusCode(), "status");
    QTEST(request.ContentLength(), "length");
}

void tst_RelayParts::challenges()
{
    QBuffer local;
    QVERIFY(local.open(QIODevice::ReadWrite));
    ProxyRequest proxy("", QStringLiteral("CONNECT"), QStringLiteral("p"), 3128, &local, QString(), QString());
    // The challenge is made to be awkward: a space within quotes, an equals sign within the nonce,
    // a comma within the qop list and a value without quotes.
    proxy.InspectResponse("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest realm=\"r r\", "
                          "nonce=\"abc=\", qop=\"auth,auth-int\", stale=false\r\nContent-Length: 3\r\n\r\nxyz");
    QCOMPARE(proxy.ResponseStatusCode(), 407);
    QCOMPARE(proxy.AuthenticationType(), QStringLiteral("Digest"));
    const QHash<QByteArray, QByteArray> options = proxy.Options();
    // Follows from the status: 407 asks for Proxy-Authorization, the 401 below for Authorization.
    QCOMPARE(options.value("method"), QByteArray("Proxy-Authorization"));
    QCOMPARE(options.value("realm"), QByteArray("r r"));
    QCOMPARE(options.value("nonce"), QByteArray("abc="));
    // Of the methods offered only the first is kept, without the rest of the list.
    QCOMPARE(options.value("qop"), QByteArray("auth"));
    QCOMPARE(options.value("stale"), QByteArray("false"));

    ProxyRequest server("", QStringLiteral("GET"), QStringLiteral("h"), 80, &local, QString(), QString());
    server.InspectResponse("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nConnection: close\r\n\r\n");
    QCOMPARE(server.AuthenticationType(), QStringLiteral("Basic"));
    QCOMPARE(server.Options().value("method"), QByteArray("Authorization"));
    // Set by the "Connection: close" of this answer.
    QVERIFY(server.Close());
}

// Feeds 20 pieces of 8192 bytes, 163,840 in all, without a line end. The collecting has to stop by
// itself, with the head marked as done and no status, so that an answer without an end cannot fill
// the memory.
void tst_RelayParts::answerHeadIsBounded()
{
    QBuffer local;
    QVERIFY(local.open(QIODevice::ReadWrite));
    ProxyRequest request("", QStringLiteral("GET"), QStringLiteral("h"), 80, &local, QString(), QString());
    const QByteArray junk(8192, 'j');
    for (int i = 0; i < 20; ++i)
        request.InspectResponse(junk);
    QVERIFY(request.HeaderDone());
    QVERIFY(request.Response().size() <= ProxyRequest::kMaxResponseHead);
    QCOMPARE(request.ResponseStatusCode(), 0);
}

// In a direct tunnel the bytes belong to the device and its target, and there is no proxy answer
// to read. Each call passes the full size through and keeps nothing, over 100 pieces of 4096
// bytes.
void tst_RelayParts::directTunnelCollectsNoHead()
{
    QBuffer local;
    QVERIFY(local.open(QIODevice::ReadWrite));
    std::unique_ptr<ProxyRequest> tunnel(ProxyRequest::ParseRequest(
        "CONNECT h:443 HTTP/1.1\r\n\r\n", ProxyChain(), AuthenticationInfo(QStringLiteral("Basic")), &local));
    QVERIFY(tunnel && tunnel->IsDirectTunnel());
    const QByteArray record(4096, '\x17');
    for (int i = 0; i < 100; ++i)
        QCOMPARE(tunnel->InspectResponse(record), qint64(record.size()));
    QVERIFY(tunnel->Response().isEmpty());
    QCOMPARE(tunnel->ResponseStatusCode(), 0);
}

// Covers both forms a request line can have, a URL with a scheme and the host:port of a tunnel. A
// bare path gives an empty name.
void tst_RelayParts::domainNames_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("host");
    QTest::newRow("absolute") << QByteArray("http://h.example:8080/a/b") << QByteArray("h.example");
    QTest::newRow("no port") << QByteArray("https://h.example/a") << QByteArray("h.example");
    QTest::newRow("tunnel target") << QByteArray("h.example:443") << QByteArray("h.example");
    QTest::newRow("host only") << QByteArray("http://h.example") << QByteArray("h.example");
    QTest::newRow("path") << QByteArray("/a/b") << QByteArray();
}

void tst_RelayParts::domainNames()
{
    QFETCH(QByteArray, url);
    QTEST(GetDomainName(url), "host");
}

// The calls build on each other, so their order counts. After "Revinetd:" come the attempts, C or
// N for the state, the requests and the active count.
void tst_RelayParts::perfInfoText()
{
    // Drops whatever an earlier test may have counted.
    PerfInfo::Cleanup();
    PerfInfo::Cleanup(); // without an instance: nothing
    PerfInfo* info = PerfInfo::GetInstance();
    QCOMPARE(info->toString(), QStringLiteral("MUID:;IP:;\nRevinetd:0N,0,0;H:0;P:0;T:0"));
    info->SetMUID(QStringLiteral("ABC123"));
    info->SetIPAddress(QStringLiteral("169.254.255.1"));
    // The attempts come first, because a new attempt sets the other numbers back.
    info->IncreaseRevinetdDizidovionAttempts();
    info->IncreaseRevinetdDizidovionAttempts();
    info->SetRevinetdDizidoved(true);
    for (int i = 0; i < 5; ++i)
        info->IncreaseRevinetdDizidovionRequests();
    info->SetRevinetdActiveDizidovions(1);
    for (int i = 0; i < 3; ++i)
        info->IncreaseHelloRequests();
    info->IncreaseTriggerRequests();
    // Two attempts, five requests, one active, three hellos and one trigger. Progress is still 0.
    QCOMPARE(info->toString(), QStringLiteral("MUID:ABC123;IP:169.254.255.1;\nRevinetd:2C,5,1;H:3;P:0;T:1"));
    info->IncreaseProgressRequests();
    info->IncreaseHelloRequests(); // a hello starts the progress count anew
    QVERIFY(info->toString().endsWith(QLatin1String("H:4;P:0;T:1")));
    // The third attempt clears the state and all the counts but its own; MUID and address stay.
    info->IncreaseRevinetdDizidovionAttempts();
    QCOMPARE(info->toString(), QStringLiteral("MUID:ABC123;IP:169.254.255.1;\nRevinetd:3N,0,0;H:0;P:0;T:0"));
    PerfInfo::Cleanup();
    // The next call after Cleanup() makes a new record, with MUID and address empty as well.
    QCOMPARE(PerfInfo::GetInstance()->toString(), QStringLiteral("MUID:;IP:;\nRevinetd:0N,0,0;H:0;P:0;T:0"));
}

void tst_RelayParts::debugDumps()
{
    LogCapture log;
    // There is no dump of kind 2, so the path is empty.
    QCOMPARE(ProxyDebugUtils::PrepareFile(2, 3), QString());
    const QString path = ProxyDebugUtils::PrepareFile(ProxyDebugUtils::kRequest, 3);
    // Dumps lie beside the log file, named after the kind and the number.
    QCOMPARE(path, QFileInfo(log.Path()).absolutePath() + QStringLiteral("/proxy.request3"));
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(QFileInfo(path).size(), qint64(0));
    // Masks out the bits that would let the group or others read the file, or others write it;
    // none may be set.
    QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    char first[] = "ab";
    char second[] = "cd";
    // Two writes in a row have to add up, so writing appends.
    ProxyDebugUtils::WriteToFile(path, first, 2);
    ProxyDebugUtils::WriteToFile(path, second, 2);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("abcd"));
    // Preparing again empties the file.
    QCOMPARE(ProxyDebugUtils::PrepareFile(ProxyDebugUtils::kRequest, 3), path);
    QCOMPARE(QFileInfo(path).size(), qint64(0));

    log.Text();
    ProxyDebugUtils::ListAvailableProxies(QStringLiteral("h.example"), 80);
    // Only the start of the line is compared, as the proxies found depend on the machine.
    QVERIFY(log.Text().contains(QLatin1String("|ProxyDebugUtils::ListAvailableProxies|proxy: host: ")));
}

// The record exists in two places, the class's own pointer and the registry of singletons, and
// both must lead to the same object.
void tst_RelayParts::etagInfoIsOneRegisteredRecord()
{
    EtagInfo* info = EtagInfo::GetInstance();
    QCOMPARE(HookedSingleton::GetInstance()->GetInstance(QStringLiteral("EtagInfo")), static_cast<ICaretakerInstance*>(info));
    QCOMPARE(EtagInfo::GetInstance(), info);
    QCOMPARE(info->GetStatusCode(), 0);
    QVERIFY(info->GetETag().isEmpty() && info->Date().isEmpty());
    info->SetETag("\"e\"");
    info->SetDate("Sun, 06 Nov 1994 08:49:37 GMT");
    info->SetStatusCode(202);
    QCOMPARE(EtagInfo::GetInstance()->GetETag(), QByteArray("\"e\""));
    QCOMPARE(EtagInfo::GetInstance()->GetStatusCode(), 202);
    // Delete() clears the class's pointer but not the registry. The entry is therefore set to null
    // by hand, before the next GetInstance() can find the deleted object there.
    info->Delete();
    QVERIFY(EtagInfo::iInstance == nullptr);
    HookedSingleton::GetInstance()->SetInstance(QStringLiteral("EtagInfo"), nullptr);
    info = EtagInfo::GetInstance();
    // A status of 0 after 202 shows that this is a new record and not the old one.
    QCOMPARE(info->GetStatusCode(), 0);
    // Removed in the same two steps again, so that later tests start without a record.
    info->Delete();
    QVERIFY(EtagInfo::iInstance == nullptr);
    HookedSingleton::GetInstance()->SetInstance(QStringLiteral("EtagInfo"), nullptr);
}

void tst_RelayParts::sharedRecordsAcrossThreads()
{
    // Relay threads read while the main thread writes: every value read is
    // one that was written, never a mix (also run under ThreadSanitizer).
    EtagInfo* etag = EtagInfo::GetInstance();
    PerfInfo* perf = PerfInfo::GetInstance();
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&]() {
            while (!stop) {
                // Works on a copy. Asking the record again for each comparison could meet a newer
                // value.
                const QByteArray tag = EtagInfo::GetInstance()->GetETag();
                // A written tag is one letter repeated, so a mix of two writes shows as a second
                // letter.
                if (!tag.isEmpty() && tag != QByteArray(tag.size(), tag.at(0)))
                    ++torn;
                EtagInfo::GetInstance()->Date();
                EtagInfo::GetInstance()->GetStatusCode();
                // The readers write to this record too, so the counters change from several
                // threads at once.
                PerfInfo::GetInstance()->IncreaseRevinetdDizidovionRequests();
                PerfInfo::GetInstance()->SetRevinetdActiveDizidovions(3);
                if (!PerfInfo::GetInstance()->toString().startsWith(QLatin1String("MUID:")))
                    ++torn;
            }
        });
    }
    for (int i = 0; i < 20000; ++i) {
        // Length and letter change at different rates, over 64 and 26 steps: i = 65 gives two
        // letters 'n'. Old and new values thus differ in both, and the memory behind them keeps
        // changing size.
        etag->SetETag(QByteArray(1 + i % 64, char('a' + i % 26)));
        etag->SetDate(QByteArray::number(i));
        etag->SetStatusCode(200 + i % 3);
        perf->SetMUID(QString(1 + i % 32, QLatin1Char(char('A' + i % 26))));
        perf->IncreaseHelloRequests();
    }
    // The readers use local variables by reference, so they must be stopped and joined before the
    // function ends, and before the count is final.
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    QCOMPARE(torn.load(), 0);
}

// Each pair is the content length of a connection and the bytes it has received. The percentage is
// in hundredths, so 10000 is everything.
void tst_RelayParts::proxyStatusDocument_data()
{
    QTest::addColumn<Lengths>("lengths");
    QTest::addColumn<QByteArray>("attributes");
    // Nothing to do counts as finished.
    QTest::newRow("no connection") << QList<QPair<qint64, qint64>>()
                                   << QByteArray("percentage=\"10000\" bytesToDownload=\"0\" bytesDownloaded=\"0\"");
    // Connections without a known length are left out, along with the five bytes received. There
    // is a connection, though, so this is 0 and not 10000.
    QTest::newRow("no content length") << QList<QPair<qint64, qint64>>{{0, 5}, {0, 0}}
                                       << QByteArray("percentage=\"0\" bytesToDownload=\"0\" bytesDownloaded=\"0\"");
    // One of three bytes is 1 * 10000 / 3 = 3333; the nine bytes without a length do not count.
    QTest::newRow("a third") << QList<QPair<qint64, qint64>>{{3, 1}, {0, 9}}
                             << QByteArray("percentage=\"3333\" bytesToDownload=\"3\" bytesDownloaded=\"1\"");
    // The fraction is cut off and not rounded, or this would be 6667.
    QTest::newRow("two thirds") << QList<QPair<qint64, qint64>>{{3, 2}}
                                << QByteArray("percentage=\"6666\" bytesToDownload=\"3\" bytesDownloaded=\"2\"");
    QTest::newRow("all") << QList<QPair<qint64, qint64>>{{3, 3}}
                         << QByteArray("percentage=\"10000\" bytesToDownload=\"3\" bytesDownloaded=\"3\"");
    // The percentage stops at 10000, while the byte count shows what really came.
    QTest::newRow("more than all") << QList<QPair<qint64, qint64>>{{3, 5}}
                                   << QByteArray("percentage=\"10000\" bytesToDownload=\"3\" bytesDownloaded=\"5\"");
}

void tst_RelayParts::proxyStatusDocument()
{
    QFETCH(Lengths, lengths);
    QFETCH(QByteArray, attributes);
    // The document ends in an empty line, which is part of the comparison.
    QCOMPARE(RelayAgent::ProxyStatusDocument(lengths),
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<proxystatus " + attributes + "/>\n\n");
}

// Refused is what leads to this computer or to a directly attached link, in IPv4 and IPv6. Private
// networks such as 10.x are admitted.
void tst_RelayParts::targetPolicy_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("admitted");
    QTest::newRow("loopback") << "127.0.0.1" << false;
    QTest::newRow("loopback net") << "127.5.6.7" << false;
    QTest::newRow("IPv6 loopback") << "::1" << false;
    // An IPv4 address written as IPv6 is judged as the IPv4 address it stands for.
    QTest::newRow("mapped loopback") << "::ffff:127.0.0.1" << false;
    QTest::newRow("device link") << "169.254.255.1" << false;
    QTest::newRow("link-local") << "169.254.169.254" << false;
    QTest::newRow("IPv6 link-local") << "fe80::1" << false;
    QTest::newRow("any") << "0.0.0.0" << false;
    QTest::newRow("this network") << "0.1.2.3" << false;
    QTest::newRow("IPv6 any") << "::" << false;
    QTest::newRow("public") << "93.184.216.34" << true;
    QTest::newRow("private") << "10.1.2.3" << true;
    QTest::newRow("IPv6 public") << "2001:db8::1" << true;
}

void tst_RelayParts::targetPolicy()
{
    QFETCH(QString, address);
    QFETCH(bool, admitted);
    QCOMPARE(RelayTargetPolicy::DefaultRule(QHostAddress(address)), admitted);
    QCOMPARE(RelayTargetPolicy::IsAdmitted(QHostAddress(address)), admitted);
    {
        // Lasts until the closing brace. The check behind the block makes sure that the built-in
        // rule is back.
        RelayTargetPolicy::Scoped everything([](const QHostAddress&) { return true; });
        QVERIFY(RelayTargetPolicy::IsAdmitted(QHostAddress(address)));
    }
    QCOMPARE(RelayTargetPolicy::IsAdmitted(QHostAddress(address)), admitted);
    QCOMPARE(RelayTargetPolicy::Judge({QHostAddress(QStringLiteral("10.0.0.1")), QHostAddress(address)}),
             admitted ? RelayTargetPolicy::kAdmitted : RelayTargetPolicy::kRefused);
}

void tst_RelayParts::peekDatesAndAuthorities()
{
    // An HTTP date is universal time, whatever the local zone.
    const QByteArray zone = qgetenv("TZ");
    // Berlin is an hour ahead of UTC in November, so a date read as local time would be off by
    // 3600 seconds. The C library takes up a changed TZ only with tzset().
    qputenv("TZ", "Europe/Berlin");
    ::tzset();
    const QDateTime date = ProxyGetRequest::PeekDate("Sun, 06 Nov 1994 08:49:37 GMT");
    QCOMPARE(date.toUTC(), QDateTime(QDate(1994, 11, 6), QTime(8, 49, 37), Qt::UTC));
    QCOMPARE(ProxyGetRequest::PeekDate("Sun, 06 Nov 1994 09:49:37 GMT").toSecsSinceEpoch() - date.toSecsSinceEpoch(),
             qint64(3600));
    QVERIFY(!ProxyGetRequest::PeekDate("not a date").isValid());
    QVERIFY(!ProxyGetRequest::PeekDate("").isValid());
    // A null array means that the variable was not set, which differs from set but empty, so it is
    // removed and not set to an empty text.
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    ::tzset();

    // Replaced whatever the case; the rest, port included, stays.
    QCOMPARE(ProxyGetRequest::ServiceAuthority(QStringLiteral("PND.vorlix.com:81")), QStringLiteral("ck.vorlix.com:81"));
    // Each occurrence is replaced, also within a word: "xpNdy" becomes "xcky".
    QCOMPARE(ProxyGetRequest::ServiceAuthority(QStringLiteral("xpNdy.pnd")), QStringLiteral("xcky.ck"));
}

// Shows that the host names can be exchanged for a test and that the filter follows: it recognises
// the test host and writes the other one into its output.
void tst_RelayParts::makerHostsSeam()
{
    QCOMPARE(MakerHosts::Current().deviceServiceHostPrefix, QString::fromLatin1(RVL_GLOBALS::gDeviceServiceHostPrefix));
    {
        MakerHosts test;
        test.deviceTypeServiceHost = QStringLiteral("types.test");
        test.deviceServiceHost = QStringLiteral("service.test");
        // In force until the end of the block; the last check finds the built-in host again.
        MakerHosts::Scoped scoped(test);
        QByteArray out;
        RepairIncorrectRescueUrlFilter filter;
        QVERIFY(filter.Rewrite("http://types.test/devicetypes/T/x", out));
        QCOMPARE(out, QByteArray("http://service.test/csl/packages/restore/T"));
    }
    QCOMPARE(MakerHosts::Current().deviceServiceHost, QString::fromLatin1(RVL_GLOBALS::gDeviceServiceHost));
}

// Secrets give way to a note of their size, so that a log still shows whether something was sent.
// Line ends come out as visible \r\n, which keeps a message on one log line.
void tst_RelayParts::messagesAreLoggedWithoutSecrets_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("shown");
    // Covers the password in the URL, the token in the query, two secret headers and the body. The
    // sizes are those of the values: "Basic c2VjcmV0" has 14 bytes and "sid=1" has 5.
    QTest::newRow("request") << QByteArray("GET http://u:pw@h/a?token=abc&x=1 HTTP/1.1\r\nHost: h\r\n"
                                           "Proxy-Authorization: Basic c2VjcmV0\r\nCookie: sid=1\r\n\r\nbody")
                             << QStringLiteral("GET http://u@h/a?token=redacted&x=1 HTTP/1.1\\r\\nHost: h\\r\\n"
                                               "Proxy-Authorization: <redacted, 14 bytes>\\r\\nCookie: <redacted, 5 bytes>"
                                               "\\r\\n\\r\\n<4 bytes of body>");
    QTest::newRow("answer") << QByteArray("HTTP/1.1 200 OK\r\nSet-Cookie: a=b\r\n\r\n")
                            << QStringLiteral("HTTP/1.1 200 OK\\r\\nSet-Cookie: <redacted, 3 bytes>\\r\\n\\r\\n");
    // A header line without its end is only counted, 24 bytes here, because it might be a secret
    // that is still arriving.
    QTest::newRow("unfinished") << QByteArray("GET / HTTP/1.1\r\nAuthorization: Basic abc")
                                << QStringLiteral("GET / HTTP/1.1\\r\\n<24 bytes unfinished>");
    // The size is given because the data contains a zero byte, where a plain literal would end.
    // What is not an HTTP message is shown as a count alone.
    QTest::newRow("binary") << QByteArray("\x16\x03\x01\x02\x00secret", 11) << QStringLiteral("<11 bytes>");
}

void tst_RelayParts::messagesAreLoggedWithoutSecrets()
{
    QFETCH(QByteArray, message);
    QTEST(NetLog::Message(message), "shown");
}

void tst_RelayParts::keepAliveFailuresAreLogged()
{
    // A descriptor that refuses the TCP options: warnings, and nothing else.
    int pair[2];
    // A local socket pair has no TCP layer, so setting TCP options on it fails reliably.
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    LogCapture log;
    log.Text();
    {
        QTcpSocket socket;
        socket.setSocketDescriptor(pair[0]);
        RelayProxy::SetKeepAlive(&socket);
    }
    const QString text = log.Text();
    QVERIFY(text.contains(QLatin1String("|RelayProxy::SetKeepAlive|Failed to set the keepalive idle setting")));
    ::close(pair[0]);
    ::close(pair[1]);
}

void tst_RelayParts::ownPage()
{
    // The page goes to any socket; a local pair shows the bytes.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // An SSL socket for the sake of the parameter type. connectToHost() starts no encryption, so
    // the peer reads plain bytes.
    QSslSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(server.waitForNewConnection(5000));
    QTcpSocket* peer = server.nextPendingConnection();
    QVERIFY(client.waitForConnected(5000));
    ProxyChannel::RespondAndCloseLocalhostDizidovion(&client);
    QByteArray got;
    // Each poll adds what has come so far. The wait ends only when there is data and the
    // connection is no longer up, so it checks the closing as well.
    QTRY_VERIFY((got += peer->readAll()).size() > 0 && peer->state() != QAbstractSocket::ConnectedState);
    // Picks up bytes that came in between the last read and the look at the state.
    got += peer->readAll();
    const QByteArray body = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\"><HTML><HEAD><TITLE>Vorlix "
                            "Proxy</TITLE></HEAD><BODY><H1>Vorlix Proxy</H1><P>Thanks for testing!</P></BODY></HTML>";
    // Ties the literal above to the Content-Length in the expected head, so a change to the page
    // needs both.
    QCOMPARE(body.size(), 175);
    QCOMPARE(got, "HTTP/1.1 200 OK\r\nContent-Length: 175\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" + body);
}

// Runs without a display, with a QCoreApplication.
QTEST_GUILESS_MAIN(tst_RelayParts)
#include "tst_RelayParts.moc"
