// scripts/run in a copy of the tree whose install and build steps are stubs
// that write down the user they ran as (the build stub also makes a program
// that does the same): started through sudo, only the install step runs as
// root, and the build and the program run as the user who called sudo; a
// build folder that user cannot write stops the start with a message.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Plays a call through sudo: run as root with the SUDO_ variables set to this unprivileged id, a
// copy of scripts/run calls stubs that each append their name and user id to one trace file.
// Comparing the whole trace then checks the order of the steps, the user of each and that no
// further step ran. The two rows differ in who owns the build folder. Everything is written inside
// a temporary folder, whose permissions are opened just far enough for the second user.
const uint kNobody = 65534;

// Adds the shell line itself and gives the file mode 755, so that the unprivileged user can read
// and run it as well. False when the file can't be opened or its mode not set.
bool WriteScript(const QString& aPath, const QByteArray& aText)
{
    QFile file(aPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("#!/bin/sh\n" + aText);
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                               | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                               | QFileDevice::ExeOther);
}

} // namespace

class tst_RunScript : public QObject
{
    Q_OBJECT

private slots:
    void startedThroughSudo_data();
    void startedThroughSudo();
};

void tst_RunScript::startedThroughSudo_data()
{
    QTest::addColumn<bool>("buildFolderOfRoot");
    QTest::addColumn<QByteArray>("trace");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("the user's build folder")
        << false << QByteArray("install-deps 0\nbuild 65534\nprogram 65534 -startda\n") << 0;
    // The install step comes before the check of the build folder, so its line is there even in
    // the run that stops.
    QTest::newRow("a build folder of root's") << true << QByteArray("install-deps 0\n") << 1;
}

void tst_RunScript::startedThroughSudo()
{
    QFETCH(bool, buildFolderOfRoot);
    QFETCH(QByteArray, trace);
    QFETCH(int, exitCode);
    // Without root neither the chown nor the change of user can work; the test is then skipped,
    // not failed.
    if (::geteuid() != 0 || !QFile::exists(QStringLiteral("/usr/bin/setpriv")))
        QSKIP("playing sudo needs root and setpriv");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // QTemporaryDir makes a folder for its owner only; without these rights for others, user 65534
    // could not get into the tree.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                 | QFileDevice::ReadOther | QFileDevice::ExeOther));
    const QDir tree(dir.path());
    QVERIFY(tree.mkpath(QStringLiteral("scripts")));
    QVERIFY(QFile::copy(QStringLiteral(RD_SOURCE_DIR "/scripts/run"), tree.filePath(QStringLiteral("scripts/run"))));
    QVERIFY(WriteScript(tree.filePath(QStringLiteral("scripts/install-deps")),
                        "echo \"install-deps $(id -u)\" >> \"$RD_TRACE_FILE\"\n"));
    // The single quotes keep $(id -u) and $* unexpanded while the build stub writes the program,
    // so they give the program's own user and arguments.
    QVERIFY(WriteScript(tree.filePath(QStringLiteral("scripts/build")),
                        "echo \"build $(id -u)\" >> \"$RD_TRACE_FILE\"\n"
                        "folder=\"$RD_BUILD_DIR/bundle/Vorlix Rovanta Dizidov.app/Contents/MacOS\"\n"
                        "mkdir -p \"$folder\"\n"
                        "printf '#!/bin/sh\\necho \"program $(id -u) $*\" >> \"$RD_TRACE_FILE\"\\n' > \"$folder/RovantaDizidov\"\n"
                        "chmod 755 \"$folder/RovantaDizidov\"\n"));
    const QString build = tree.filePath(QStringLiteral("build"));
    QVERIFY(tree.mkpath(QStringLiteral("build")));
    // mkpath() ran as root, so the folder is root's unless it is given away here.
    if (!buildFolderOfRoot)
        QCOMPARE(::chown(QFile::encodeName(build).constData(), kNobody, kNobody), 0);
    const QString traceFile = tree.filePath(QStringLiteral("trace"));
    // Created beforehand and writable for others: made by the install stub it would be root's, and
    // the later lines could not be appended.
    QFile empty(traceFile);
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    QVERIFY(QFile::setPermissions(traceFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
                                                 | QFileDevice::WriteOther));

    QProcess run;
    // Based on the real environment, so the scripts still find their tools through PATH.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SUDO_UID"), QString::number(kNobody));
    environment.insert(QStringLiteral("SUDO_GID"), QString::number(kNobody));
    environment.insert(QStringLiteral("SUDO_USER"), QStringLiteral("nobody"));
    environment.insert(QStringLiteral("RD_BUILD_DIR"), build);
    environment.insert(QStringLiteral("RD_TRACE_FILE"), traceFile);
    run.setProcessEnvironment(environment);
    run.start(tree.filePath(QStringLiteral("scripts/run")), {QStringLiteral("-startda")});
    QVERIFY(run.waitForFinished(30000));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), exitCode);
    QFile written(traceFile);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), trace);
    // The exit code alone would not tell this stop from another failure.
    if (buildFolderOfRoot)
        QVERIFY(run.readAllStandardError().contains("belongs to another user"));
}

// A QCoreApplication is enough, so no display is needed.
QTEST_GUILESS_MAIN(tst_RunScript)
#include "tst_RunScript.moc"
