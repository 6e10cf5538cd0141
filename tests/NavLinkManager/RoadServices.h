#pragma once
// What the tests of a device's first road share: the maker's services with
// one job waiting for the device, the device's requests through its relay,
// and its progress answers.
//
// The services: the configuration feed (device-type and device-status
// services, and the account page as the "myvorlix" menu item), the
// internet-test site, the device-type service, and the device-status service
// with one job for the device until the device reports it installed. The
// account page plays the maker's page in the program's web view: it reaches
// the application over the web channel, says HAND, and once the user has
// signed in (SignIn) it associates the connected device with the account
// (ASSO), and when the device confirms, reports the account's devices (DEVI)
// and asks for the update (LIST). It reports what it does and sees to
// /page/event, so a test can follow it.
#include "DevicePeer.h"
#include "DeviceWebPeer.h"
#include "TestHttpServer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>

namespace FirstRoad
{
const QString kMUID = QStringLiteral("ABC123");
const QString kUserId = QStringLiteral("4711");

class Services
{
public:
    Services()
    {
        iServer.setHandler([this](const TestHttpServer::Request& aRequest) { return Answer(aRequest); });
    }
    // On 127.0.0.1, or on an address of the test's network namespace (a
    // device may not reach the computer's own loopback through its relay).
    bool Listen(const QHostAddress& aAddress = QHostAddress(QHostAddress::LocalHost))
    {
        if (!iServer.QTcpServer::listen(aAddress, 0))
            return false;
        iBase = QStringLiteral("http://%1:%2").arg(aAddress.toString()).arg(iServer.serverPort());
        return true;
    }
    QString Base() const { return iBase; }
    QUrl Url(const QString& aPath) const { return QUrl(iBase + aPath); }
    QByteArray Package() const { return iPackage; }
    // The package is answered this long after it is asked for (a slow peer:
    // the cache is busy meanwhile).
    int packageDelayMs = 0;
    bool JobsPending() const { return !iInstalled; }
    // The user signs in on the account page.
    void SignIn() { iSignedIn = true; }
    // What the page did and saw, in order ("sent ASSO", "got ASSA ...").
    QStringList PageEvents() const { return iPageEvents; }
    bool PageDid(const QString& aPrefix) const
    {
        for (const QString& event : iPageEvents)
            if (event.startsWith(aPrefix))
                return true;
        return false;
    }
    // Paths asked for, in order ("GET /path?query").
    QStringList Asked() const
    {
        QStringList asked;
        for (const TestHttpServer::Request& request : iServer.requests())
            if (!request.path.startsWith("/page/") && !request.path.startsWith("/account/session"))
                asked << QString::fromLatin1(request.method + ' ' + request.path);
        return asked;
    }

    QString FeedPath() const { return QStringLiteral("/ck/cfg.xml"); }
    QString PeekPath() const { return QStringLiteral("/ck/devicestatus/%1/peek?api=1.0").arg(kMUID); }
    QString ListPath() const { return QStringLiteral("/ck/devicestatus/%1/downloads.xml?api=1.0").arg(kMUID); }
    QString JobsPath() const { return QStringLiteral("/ck/devicestatus/%1/jobs").arg(kMUID); }
    QString PackagePath() const { return QStringLiteral("/pkg/map.bin"); }

    QByteArray Feed() const
    {
        const QByteArray base = iBase.toUtf8();
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<feed xmlns=\"http://www.w3.org/2005/Atom\">\n<title>Caretaker configuration</title>\n"
               "<updated>2024-05-01T10:00:00Z</updated>\n<id>"
               + base + FeedPath().toUtf8()
               + "</id>\n"
                 "<entry><title>Device type</title><id>service:devicetype</id><link href=\""
               + base
               + "/ck/devicetype\"/></entry>\n"
                 "<entry><title>Device status</title><id>service:devicestatus</id><link href=\""
               + base
               + "/ck/devicestatus\"/></entry>\n"
                 "<entry><title>My account</title><id>menuitem:1:myvorlix:</id><link href=\""
               + base + "/account\"/></entry>\n</feed>\n";
    }

private:
    static QByteArray Page()
    {
        return R"page(<html><head><title>My account</title><script src="/qwebchannel.js"></script></head>
<body><p id="s">Sign in</p><script>
var connector = null, muid = null, associating = false;
function report(what) { fetch('/page/event?' + encodeURIComponent(what)); }
function post(type, content) { connector.onPostMessage(1, type, content); report('sent ' + type); }
function poll() {
  fetch('/account/session').then(function (r) { return r.text(); }).then(function (t) {
    if (t.indexOf('user ') == 0 && muid && !associating) {
      associating = true;
      document.getElementById('s').textContent = 'Signed in';
      post('ASSO', '<association-check userid="' + t.substr(5) + '" muid="' + muid + '"/>');
    } else {
      setTimeout(poll, 100);
    }
  }).catch(function () { setTimeout(poll, 100); });
}
new QWebChannel(qt.webChannelTransport, function (channel) {
  connector = channel.objects.WebKitDizidovion;
  connector.sendMessage.connect(function (id, type, content) {
    var m = /muid="([A-Za-z0-9]+)"/.exec(content);
    if (type == 'DEST' && m && !muid) { muid = m[1]; report('device ' + muid); }
    if (type == 'ASSA') {
      report('got ASSA ' + content);
      if (/success="true"/.test(content)) {
        post('DEVI', '<devices><device muid="' + muid + '"/></devices>');
        post('LIST', '');
      }
    }
  });
  post('HAND', '');
  report('ready');
  poll();
});
</script></body></html>)page";
    }

    static QByteArray WebChannelScript()
    {
        QFile script(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        return script.open(QIODevice::ReadOnly) ? script.readAll() : QByteArray();
    }

    TestHttpServer::Response Answer(const TestHttpServer::Request& aRequest)
    {
        const QString path = QString::fromLatin1(aRequest.path);
        using Response = TestHttpServer::Response;
        if (path.startsWith(QLatin1String("/page/event?"))) {
            iPageEvents << QUrl::fromPercentEncoding(aRequest.path.mid(int(qstrlen("/page/event?"))));
            return Response::ok("ok");
        }
        if (path.section(QLatin1Char('?'), 0, 0) == FeedPath())
            return Response::ok(Feed(), "application/atom+xml");
        if (path == QLatin1String("/site"))
            return Response::ok("up");
        if (path == QLatin1String("/account"))
            return Response::ok(Page(), "text/html");
        if (path == QLatin1String("/qwebchannel.js"))
            return Response::ok(WebChannelScript(), "application/javascript");
        if (path == QLatin1String("/account/session"))
            return Response::ok(iSignedIn ? "user " + kUserId.toUtf8() : QByteArray("none"));
        if (path.startsWith(QLatin1String("/ck/devicetype")))
            return Response::ok("<devicetype><name>Road test device</name></devicetype>", "application/xml");
        if (path == PeekPath()) {
            if (iInstalled)
                return Response::withStatus(204);
            Response jobs = Response::ok("<peek jobs=\"1\"/>", "application/xml");
            jobs.headers << qMakePair(QByteArray("ETag"), QByteArray("\"TB0000K00001-1-jobs\""));
            return jobs;
        }
        if (path == ListPath())
            return Response::ok("<downloads><url>" + Url(PackagePath()).toEncoded() + "</url></downloads>",
                                "application/xml");
        if (path == PackagePath()) {
            Response package = Response::ok(iPackage, "application/octet-stream");
            package.delayMs = packageDelayMs;
            return package;
        }
        if (path == PackagePath() + QLatin1String(".md5"))
            return Response::ok(QCryptographicHash::hash(iPackage, QCryptographicHash::Md5).toHex());
        if (path == JobsPath() && aRequest.method == "GET") {
            if (iInstalled)
                return Response::ok("<jobs/>", "application/xml");
            return Response::ok("<jobs><job id=\"1\" url=\"" + Url(PackagePath()).toEncoded() + "\"/></jobs>",
                                "application/xml");
        }
        if (path == JobsPath() + QLatin1String("/1") && aRequest.method == "POST") {
            iInstalled = aRequest.body.contains("installed");
            return Response::withStatus(204);
        }
        return Response::withStatus(404);
    }

    TestHttpServer iServer;
    QString iBase;
    QByteArray iPackage = DevicePeer::pattern(300000);
    QStringList iPageEvents;
    bool iInstalled = false;
    bool iSignedIn = false;
};

// A GET the device sends through its relay.
inline QByteArray Get(const QUrl& aUrl)
{
    return "GET " + aUrl.toEncoded() + " HTTP/1.1\r\nHost: " + aUrl.authority().toLatin1()
           + "\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n";
}

// A request the device sends through its relay (on its link number aLink),
// and the answer it got.
inline QByteArray ThroughRelay(DevicePeer& aReverse, int aLink, const QByteArray& aRequest, int aAnswerSize = 0)
{
    QJsonObject script = DevicePeer::request(aRequest);
    if (aAnswerSize > 0)
        script.insert(QStringLiteral("read"), QJsonObject{{QStringLiteral("until"), aAnswerSize}});
    if (!aReverse.queue({script}) || !aReverse.sendControl(QByteArray(1, '\x01')))
        return QByteArray();
    return DevicePeer::received(aReverse.waitForClosed(aLink, 30000));
}

// The triggered device asks again for its job list (links aFirstLink on),
// then for the job list itself and its package: empty when all went as it
// should, else what went wrong.
inline QString DeviceFetchesItsJobs(DevicePeer& aReverse, int aFirstLink, const Services& aServices)
{
    const QByteArray peek = ThroughRelay(aReverse, aFirstLink, Get(aServices.Url(aServices.PeekPath())));
    if (!peek.startsWith("HTTP/1.1 200"))
        return QStringLiteral("job-list peek: ") + QString::fromLatin1(peek.left(300));
    const QByteArray jobs = ThroughRelay(aReverse, aFirstLink + 1, Get(aServices.Url(aServices.JobsPath())));
    if (!jobs.contains("<job id=\"1\""))
        return QStringLiteral("job list: ") + QString::fromLatin1(jobs.left(300));
    const QByteArray fetched = ThroughRelay(aReverse, aFirstLink + 2, Get(aServices.Url(aServices.PackagePath())),
                                            aServices.Package().size());
    if (!fetched.startsWith("HTTP/1.1 200") || !fetched.endsWith(aServices.Package()))
        return QStringLiteral("package: ") + QString::fromLatin1(fetched.left(300));
    return QString();
}

// The device reports its job installed to the services through its relay
// (link aLink); the answer's status line.
inline QByteArray ReportInstalled(DevicePeer& aReverse, int aLink, const Services& aServices)
{
    QJsonObject report = DevicePeer::request(
        "POST " + aServices.Url(aServices.JobsPath() + QStringLiteral("/1")).toEncoded() + " HTTP/1.1\r\nHost: "
        + aServices.Url(QString()).authority().toLatin1()
        + "\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\ninstalled");
    // The answer has no body: the device reads its head and closes the link.
    report.insert(QStringLiteral("steps"), QJsonArray{report.value(QStringLiteral("steps")).toArray().at(0),
                                                      QJsonObject{{QStringLiteral("read_head"), true}},
                                                      QJsonObject{{QStringLiteral("close"), true}}});
    if (!aReverse.queue({report}) || !aReverse.sendControl(QByteArray(1, '\x01')))
        return QByteArray();
    return DevicePeer::received(aReverse.waitForClosed(aLink, 30000)).split('\r').value(0);
}

// The device's progress (API 2.0: a full "progress" document, or a
// "progressupdate" one of the same session) with its one job.
inline QString Progress(const char* aRoot, const char* aState, const char* aResult, const char* aJobStatus,
                        int aJobStatusCode)
{
    return QStringLiteral("<%1 xmlns=\"http://www.vorlix.com/ns/device/2.0\" deviceid=\"%2\" "
                          "devicestatuschanged=\"1\" sessionid=\"7\" progress=\"%3\" progressstate=\"%4\" "
                          "result=\"%5\"><jobs><job id=\"1\" jobstatus=\"%6\" jobstatuscode=\"%7\" "
                          "progress=\"%3\"><context type=\"map\">Road</context></job></jobs></%1>")
        .arg(QLatin1String(aRoot), kMUID)
        .arg(aJobStatusCode == 0 ? 4000 : 10000)
        .arg(QLatin1String(aState), QLatin1String(aResult), QLatin1String(aJobStatus))
        .arg(aJobStatusCode);
}

// The device's answers to the status poller from now on.
inline bool SetProgress(DeviceWebPeer& aWeb, const char* aState, const char* aResult, const char* aJobStatus,
                        int aCode)
{
    return aWeb.SetDefault(QStringLiteral("/mpnd/progress"),
                           {{QStringLiteral("body"), Progress("progress", aState, aResult, aJobStatus, aCode)}})
           && aWeb.SetDefault(QStringLiteral("/mpnd/progressupdate"),
                              {{QStringLiteral("body"), Progress("progressupdate", aState, aResult, aJobStatus, aCode)}});
}
} // namespace FirstRoad
