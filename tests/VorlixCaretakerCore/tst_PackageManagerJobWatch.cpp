// The package installer's job of the package manager (tst_PackageManagerJob.h):
// the names the job gives processes (their whole program names) and the
// command lines it takes for maintainer scripts, as tables.
#include "tst_PackageManagerJob.h"

#include "JobProcesses.h"

#include <QtTest>

void tst_PackageManagerJob::namesWholePrograms_data()
{
    // A process's name as the kernel keeps it (cut at 15 bytes), its
    // command line (arguments ended by NUL), and the name the job gives it.
    QTest::addColumn<QByteArray>("comm");
    QTest::addColumn<QByteArray>("commandLine");
    QTest::addColumn<QString>("name");
    QTest::newRow("a short name") << QByteArray("python3") << QByteArray("/usr/bin/python3\0-c\0", 20) << "python3";
    QTest::newRow("a cut name, its program's whole") << QByteArray("rd-desk-lockhol")
                                                    << QByteArray("/opt/bin/rd-desk-lockholder\0--wait\0", 35)
                                                    << "rd-desk-lockholder";
    QTest::newRow("a cut name, its script's whole (second argument)")
        << QByteArray("unattended-upgr") << QByteArray("/usr/bin/python3\0/usr/bin/unattended-upgrade\0", 46)
        << "unattended-upgrade";
    QTest::newRow("a cut name that no argument starts with")
        << QByteArray("rd-desk-lockhol") << QByteArray("/usr/bin/python3\0/tmp/x\0/tmp/rd-desk-lockholder\0", 48)
        << "rd-desk-lockhol";
    QTest::newRow("a cut name without a command line (a kernel thread, a zombie)")
        << QByteArray("rd-desk-lockhol") << QByteArray() << "rd-desk-lockhol";
    QTest::newRow("a name of 14 bytes is whole") << QByteArray("rd-desk-lockho")
                                                 << QByteArray("/opt/bin/rd-desk-lockholder\0", 28) << "rd-desk-lockho";
    QTest::newRow("a program's name of two lines, on one")
        << QByteArray("rd-desk-lockhol") << QByteArray("/opt/bin/rd-desk-lockholder\nE: forged\0", 38)
        << "rd-desk-lockholder?E: forged";
    QTest::newRow("a program's name of 300 bytes, cut at 100")
        << QByteArray("rd-desk-lockhol") << "/opt/rd-desk-lockhol" + QByteArray(280, 'x') + '\0'
        << "rd-desk-lockhol" + QString(85, QLatin1Char('x'));
    QTest::newRow("no name") << QByteArray() << QByteArray("/usr/bin/true\0", 14) << QString();
}

void tst_PackageManagerJob::namesWholePrograms()
{
    QFETCH(QByteArray, comm);
    QFETCH(QByteArray, commandLine);
    QFETCH(QString, name);
    QCOMPARE(JobProcesses::WholeName(comm, commandLine), name);
}

void tst_PackageManagerJob::findsMaintainerScripts_data()
{
    // An argument of a process, the package the status channel names, and
    // whether it is that package's maintainer script.
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("package");
    QTest::addColumn<bool>("script");
    QTest::newRow("its postinst") << QByteArray("/var/lib/dpkg/info/h13hang.postinst") << "h13hang" << true;
    QTest::newRow("its prerm, the channel naming its architecture")
        << QByteArray("/var/lib/dpkg/info/h13hang.prerm") << "h13hang:amd64" << true;
    QTest::newRow("its preinst, with its architecture")
        << QByteArray("/var/lib/dpkg/info/h13hang:amd64.preinst") << "h13hang" << true;
    QTest::newRow("the preinst of the package being unpacked") << QByteArray("/var/lib/dpkg/tmp.ci/preinst") << "h13big"
                                                               << true;
    QTest::newRow("another package's postinst") << QByteArray("/var/lib/dpkg/info/h13hangs.postinst") << "h13hang"
                                                << false;
    QTest::newRow("its file list") << QByteArray("/var/lib/dpkg/info/h13hang.list") << "h13hang" << false;
    QTest::newRow("a file of the unpacked package's that is no script")
        << QByteArray("/var/lib/dpkg/tmp.ci/control") << "h13big" << false;
    QTest::newRow("a path that climbs out") << QByteArray("/var/lib/dpkg/tmp.ci/../info/h13hang.postinst") << "h13hang"
                                            << false;
    QTest::newRow("elsewhere") << QByteArray("/tmp/var/lib/dpkg/info/h13hang.postinst") << "h13hang" << false;
    QTest::newRow("no package named") << QByteArray("/var/lib/dpkg/tmp.ci/postinst") << QString() << false;
}

void tst_PackageManagerJob::findsMaintainerScripts()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, package);
    QFETCH(bool, script);
    QCOMPARE(JobProcesses::IsScriptOf(path, package), script);
}
