// The protocol-3/4 device manager, measured in one run against named peers:
//
//   start:   StartDevice() to hello(), the relay worker's thread started and
//            its reverse link up (device_peer.py on 127.0.0.1), settings and
//            hello against device_web_peer.py;
//   stop:    the time StopDevice() blocks (goodbye queued, worker stopped
//            through the blocking signal, thread ended);
//   poll:    one nav4 progress-update poll, onDeviceStatusPing() to the
//            status signal (progress and status both emitted), against curl
//            asking the same peer for the same path (one curl process,
//            curl's own time per transfer);
//   parse:   a full reply of 1000 jobs parsed and converted to both
//            documents, and an update of 1000 jobs parsed and merged (first
//            match per job) and converted, against xmllint --noout on the
//            same documents (xmllint's --repeat, 100 parses in one process,
//            so that its start-up is not counted).
//
// Run: build/bench/bin/NavLinkManagerBench [rounds]   (needs python3, curl, xmllint)
#include "BenchSupport.h"
#include "DeviceNavEthernet.h"
#include "DevicePeer.h"
#include "DeviceWebPeer.h"
#include "DeviceProperty.h"
#include "DeviceStatusInlineServer.h"
#include "HookedSingleton.h"
#include "IniFile.h"
#include "Nav34WebServerDizidovor.h"
#include "NavLinkManager.h"
#include "NetworkAccessManager.h"
#include "ProgressDataParser.h"
#include "ProtocolAdapter.h"
#include "SingletonHook.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
void Report(const char* aKind, const Figures& aOurs, const char* aPeer, const Figures& aTheirs)
{
    std::printf("%-22s median %10.1f us  p99 %10.1f us | %-14s median %10.1f us  p99 %10.1f us\n", aKind,
                aOurs.median, aOurs.p99, aPeer, aTheirs.median, aTheirs.p99);
}

// xmllint parsing the file 100 times in one process; microseconds per parse.
std::vector<double> Xmllint(const QString& aPath, int aRuns)
{
    std::vector<double> times;
    for (int i = 0; i < aRuns; ++i) {
        QProcess xmllint;
        QElapsedTimer clock;
        clock.start();
        xmllint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--repeat"), aPath});
        if (!xmllint.waitForFinished(60000) || xmllint.exitCode() != 0)
            return {};
        times.push_back(clock.nsecsElapsed() / 1000.0 / 100.0);
    }
    return times;
}

QByteArray Jobs(int aCount, bool aUpdate)
{
    QByteArray jobs;
    for (int i = 0; i < aCount; ++i) {
        jobs += "<job id=\"" + QByteArray::number(i) + "\" jobstatus=\"" + (aUpdate ? "finished" : "started")
                + "\" jobstatuscode=\"10000\" starttime=\"1386000000\" endtime=\"1386000100\" progress=\""
                + QByteArray::number(i * 10) + "\" eta=\"30\">";
        if (!aUpdate)
            jobs += "<context type=\"map\" region=\"r" + QByteArray::number(i) + "\">Region " + QByteArray::number(i)
                    + "</context>";
        jobs += "</job>";
    }
    return jobs;
}

QByteArray Document(const char* aRoot, int aCount, bool aUpdate)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<") + aRoot
           + " xmlns=\"http://www.vorlix.com/ns/device/2.0\" deviceid=\"ABC123\" devicestatuschanged=\"1\" "
             "sessionid=\"7\" progress=\"10\" progressstate=\"busy\" result=\"\" eta=\"100\"><jobs>"
           + Jobs(aCount, aUpdate) + "</jobs></" + aRoot + ">\n";
}

// The connector's merge, as it runs after a progress-update reply.
void Merge(QList<JobItem>& aStored, const QList<JobItem>& aUpdate)
{
    for (const JobItem& update : aUpdate) {
        for (JobItem& stored : aStored) {
            if (stored.iId != update.iId)
                continue;
            const QString context = stored.iContext;
            stored = update;
            stored.iContext = context;
            break;
        }
    }
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(10, atoi(argv[1])) : 200;
    SingletonHook hook;
    HookedSingleton::InstallHook(&hook);
    DeviceNav::RegisterMetaTypes();

    // --- parse, convert, merge -------------------------------------------------
    QTemporaryDir dir;
    const QByteArray full = Document("progress", 1000, false);
    const QByteArray update = Document("progressupdate", 1000, true);
    const QString fullPath = dir.filePath(QStringLiteral("full.xml"));
    const QString updatePath = dir.filePath(QStringLiteral("update.xml"));
    for (const auto& [path, bytes] : {std::make_pair(fullPath, full), std::make_pair(updatePath, update)}) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 1;
    }
    std::vector<double> parseFull;
    std::vector<double> parseOnly;
    std::vector<double> parseUpdate;
    const ProgressDataParser base(full);
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        const ProgressDataParser parser(full);
        parseOnly.push_back(clock.nsecsElapsed() / 1000.0);
        const ProtocolAdapter adapter(parser.GetReport(), parser.GetJobs());
        parseFull.push_back(clock.nsecsElapsed() / 1000.0);
        if (adapter.GetJobStatus1_0().isEmpty())
            return 1;

        QList<JobItem> stored = base.GetJobs();
        clock.restart();
        const ProgressDataParser updateParser(base.GetReport(), update);
        Merge(stored, updateParser.GetJobs());
        const ProtocolAdapter merged(updateParser.GetReport(), stored);
        parseUpdate.push_back(clock.nsecsElapsed() / 1000.0);
        if (updateParser.GetJobs().size() != 1000)
            return 1;
    }
    const std::vector<double> lintFull = Xmllint(fullPath, 10);
    const std::vector<double> lintUpdate = Xmllint(updatePath, 10);
    std::printf("1000 jobs: full reply %d bytes, update %d bytes\n", int(full.size()), int(update.size()));
    Report("full: parse only", Summarise(parseOnly), "xmllint parse", Summarise(lintFull));
    Report("full: parse+convert", Summarise(parseFull), "xmllint parse", Summarise(lintFull));
    Report("update: parse+merge", Summarise(parseUpdate), "xmllint parse", Summarise(lintUpdate));

    // --- the peers ------------------------------------------------------------------
    DeviceWebPeer web;
    if (!web.Start()) {
        std::fprintf(stderr, "device web peer: %s\n", qPrintable(web.ErrorText()));
        return 1;
    }
    // A poll's answers: ten jobs, then updates of the same session.
    web.SetDefault(QStringLiteral("/mpnd/progress"),
                   {{QStringLiteral("body"), QString::fromUtf8(Document("progress", 10, false))}});
    web.SetDefault(QStringLiteral("/mpnd/progressupdate"),
                   {{QStringLiteral("body"), QString::fromUtf8(Document("progressupdate", 10, true))}});
    DevicePeer reverse;
    if (!reverse.start()) {
        std::fprintf(stderr, "device peer: %s\n", qPrintable(reverse.errorText()));
        return 1;
    }
    DeviceNavEthernet device(DeviceNav(L"ABC123", L"usb-1", 0x7E2D, 0x564C));
    device.SetState(Dizidoved);
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    store->SetIPAddress(device, QStringLiteral("127.0.0.1"));
    store->SetProperty(device, QString(), DeviceProperty(QStringLiteral("WebServerPort"), QString::number(web.Port())));
    store->SetProperty(device, QString(), DeviceProperty(QStringLiteral("AnyIPAddress"), QStringLiteral("true")));
    IniFile preferences(dir.filePath(QStringLiteral("prefs.ini")));
    preferences.SetKeyValue(QStringLiteral("Ports"), QStringLiteral("ReverseProxy"), QString::number(reverse.reversePort()));
    NetworkAccessManager access(nullptr);

    // --- start and stop ------------------------------------------------------------
    std::vector<double> start;
    std::vector<double> stop;
    const int starts = std::max(10, rounds / 10);
    for (int i = 0; i < starts; ++i) {
        reverse.reset();
        NavLinkManager manager(device);
        start.push_back(Until(&manager, &NavUnitManager::hello,
                              [&] { manager.StartDevice(&access, false, nullptr, preferences); }));
        QElapsedTimer clock;
        clock.start();
        manager.StopDevice(false);
        stop.push_back(clock.nsecsElapsed() / 1000.0);
        QEventLoop settle;
        QTimer::singleShot(50, &settle, &QEventLoop::quit);
        settle.exec();
    }
    if (std::count(start.begin(), start.end(), -1.0) > 0) {
        std::fprintf(stderr, "a start timed out\n");
        return 1;
    }
    Report("start to hello", Summarise(start), "", Figures());
    Report("StopDevice blocks", Summarise(stop), "", Figures());

    // --- one nav4 poll ------------------------------------------------------------------
    NavLinkManager manager(device);
    const DeviceNavEthernet emulator(DeviceNav(L"ABC123", L"USBEMULATOR", 0x7E2D, 0x564C));
    manager.UpdateDevice(emulator);
    manager.SetState(Dizidoved);
    if (Until(&manager, &NavUnitManager::hello, [&] { manager.StartDevice(&access, false, nullptr, preferences); }) < 0)
        return 1;
    // The first poll gets a full reply; every later one an update.
    Until(&manager, &NavUnitManager::status, [&] { QMetaObject::invokeMethod(&manager, "onDeviceStatusPing"); });
    std::vector<double> poll;
    for (int i = 0; i < rounds; ++i)
        poll.push_back(
            Until(&manager, &NavUnitManager::status, [&] { QMetaObject::invokeMethod(&manager, "onDeviceStatusPing"); }));
    if (std::count(poll.begin(), poll.end(), -1.0) > 0) {
        std::fprintf(stderr, "a poll timed out\n");
        return 1;
    }
    const std::vector<double> curl =
        Curl(QStringLiteral("http://127.0.0.1:%1/mpnd/progressupdate?api=2.0").arg(web.Port()), rounds);
    Report("nav4 poll", Summarise(poll), "curl", Summarise(curl));
    manager.StopDevice(false);
    reverse.stop();
    web.Stop();
    return 0;
}
