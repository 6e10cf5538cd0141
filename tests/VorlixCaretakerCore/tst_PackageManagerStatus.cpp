// The package manager's status channel as the installer reads it: apt's and
// dpkg's own lines (as apt 2.6 and dpkg 1.21 write them), in pieces of any
// size, a line too long to keep, and what a line that is neither says.
#include "PackageManagerStatus.h"

#include <QtTest>

using Step = PackageManagerStatus::Step;
Q_DECLARE_METATYPE(PackageManagerStatus::Step)

class tst_PackageManagerStatus : public QObject
{
    Q_OBJECT

private slots:
    void readsTheChannel_data();
    void readsTheChannel();
    void piecesOfAnySize();
    void boundsWhatItKeeps();
};

namespace {
// What apt wrote on its status channel for two new packages, the first
// one's postinst failing (the second depends on it).
const QByteArray kAptRun = "dlstatus:1:0.0000:Retrieving file 1 of 2\n"
                           "dlstatus:2:100.0000:Retrieving file 2 of 2\n"
                           "pmstatus:dpkg-exec:0.0000:Running dpkg\n"
                           "pmstatus:h13a:0.0000:Preparing h13a (amd64)\n"
                           "pmstatus:h13a:11.1111:Unpacking h13a (amd64)\n"
                           "pmstatus:h13a:22.2222:Installing h13a (amd64)\n"
                           "pmstatus:h13b:33.3333:Unpacking h13b (amd64)\n"
                           "pmstatus:dpkg-exec:44.4444:Running dpkg\n"
                           "pmstatus:h13a:44.4444:Preparing to configure h13a (amd64)\n"
                           "pmstatus:h13a:55.5556:Configuring h13a (amd64)\n"
                           "pmerror:h13a:55.5556:installed h13a package post-installation script subprocess "
                           "returned error exit status 2\n"
                           "pmerror:h13b:55.5556:dependency problems - leaving unconfigured\n";
// What dpkg --configure --pending wrote on its own.
const QByteArray kDpkgRun = "processing: configure: h13a\n"
                            "status: h13a: half-configured\n"
                            "status: h13a : error : installed h13a package post-installation script subprocess "
                            "returned error exit status 2\n"
                            "status: h13b : error : dependency problems - leaving unconfigured\n";
} // namespace

void tst_PackageManagerStatus::readsTheChannel_data()
{
    QTest::addColumn<QByteArray>("channel");
    QTest::addColumn<bool>("dpkgRan");
    QTest::addColumn<QString>("package");
    QTest::addColumn<Step>("step");
    QTest::addColumn<QStringList>("errors"); // "<package>|<words>"
    const QStringList failed{QStringLiteral("h13a|installed h13a package post-installation script subprocess "
                                            "returned error exit status 2"),
                             QStringLiteral("h13b|dependency problems - leaving unconfigured")};
    QTest::newRow("nothing") << QByteArray() << false << QString() << Step::None << QStringList();
    QTest::newRow("apt downloads") << kAptRun.left(kAptRun.indexOf("pmstatus")) << false << QString()
                                   << Step::Downloading << QStringList();
    QTest::newRow("apt's run") << kAptRun << true << "h13a" << Step::SettingUp << failed;
    QTest::newRow("dpkg's run") << kDpkgRun << true << "h13a" << Step::SettingUp << failed;
    QTest::newRow("dpkg removes, with an architecture")
        << QByteArray("processing: remove: h13c:amd64\n") << true << "h13c:amd64" << Step::Removing << QStringList();
    QTest::newRow("apt runs a trigger")
        << QByteArray("pmstatus:man-db:90.0000:Running post-installation trigger man-db (amd64)\n") << true
        << "man-db" << Step::Triggers << QStringList();
    // No line of another form counts, a maintainer script's words among
    // them: the channel is the only place they are read from.
    QTest::newRow("lines of no form, a NUL among them")
        << QByteArray("Waiting for cache lock: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process "
                      "4242 (x)...\npmerror:vorlix\nprocessing configure h13a\nstatus: h13a\n")
               + QByteArray("pmstatus:h1\0x:1.0:Unpacking h1 (all)\n", 38)
        << true << QString::fromUtf8("h1\0x", 4) << Step::Unpacking << QStringList();
}

void tst_PackageManagerStatus::readsTheChannel()
{
    QFETCH(QByteArray, channel);
    QFETCH(bool, dpkgRan);
    QFETCH(QString, package);
    QFETCH(Step, step);
    QFETCH(QStringList, errors);
    PackageManagerStatus status;
    status.Add(channel);
    status.Finish();
    QCOMPARE(status.DpkgRan(), dpkgRan);
    QCOMPARE(status.Package(), package);
    QCOMPARE(status.CurrentStep(), step);
    QStringList said;
    for (const PackageManagerStatus::Error& error : status.Errors())
        said << error.package + QLatin1Char('|') + error.words;
    QCOMPARE(said, errors);
    if (!errors.isEmpty()) {
        QCOMPARE(status.ErrorsFor(QStringLiteral("h13b")).size(), 1);
        QVERIFY(status.ErrorsFor(QStringLiteral("h13")).isEmpty());
    }
}

void tst_PackageManagerStatus::piecesOfAnySize()
{
    // Every split of the channel, the last line without its end, says the
    // same as the whole.
    const QByteArray channel = kDpkgRun + "processing: trigproc: man-db";
    for (int split = 0; split <= channel.size(); ++split) {
        PackageManagerStatus status;
        status.Add(channel.left(split));
        status.Add(channel.mid(split));
        status.Finish();
        QCOMPARE(status.Errors().size(), 2);
        QCOMPARE(status.Package(), QStringLiteral("man-db"));
        QCOMPARE(status.CurrentStep(), Step::Triggers);
    }
}

void tst_PackageManagerStatus::boundsWhatItKeeps()
{
    PackageManagerStatus status;
    // A line longer than the bound is passed over whole, in whatever pieces.
    const QByteArray long_ = "status: h1 : error : " + QByteArray(PackageManagerStatus::kMaxLine, 'x') + '\n';
    for (int at = 0; at < long_.size(); at += 1000)
        status.Add(long_.mid(at, 1000));
    QVERIFY(status.Errors().isEmpty());
    for (int i = 0; i < PackageManagerStatus::kMaxErrors + 7; ++i)
        status.Add(QByteArray("pmerror:h") + QByteArray::number(i) + ":1.0:failed\n");
    QCOMPARE(status.Errors().size(), PackageManagerStatus::kMaxErrors);
    QCOMPARE(status.MoreErrors(), 7);
    QCOMPARE(status.Changes(), 0);
    status.Add("pmstatus:h1:1.0:Unpacking h1 (all)\npmstatus:h1:2.0:Unpacking h1 (all)\n"
               "pmstatus:h1:3.0:Configuring h1 (all)\n");
    QCOMPARE(status.Changes(), 2);
}

QTEST_GUILESS_MAIN(tst_PackageManagerStatus)
#include "tst_PackageManagerStatus.moc"
