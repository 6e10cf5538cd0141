// The program as a user starts it: exit codes of the version check, the
// empty version, SIGTERM after teardown, and a second start that only shows
// the running one.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

void WriteFile(const QString& aPath, const QByteArray& aContent)
{
    QDir().mkpath(QFileInfo(aPath).path());
    QFile file(aPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(aContent);
}

// A copy of the application folder: the program, the five plug-in files,
// Info.plist and application.ini with the given versions.
class Installation
{
public:
    Installation(const QByteArray& aBundleVersion, const QByteArray& aIniContent)
    {
        const QString contents = iRoot.filePath(QStringLiteral("Vorlix Rovanta Dizidov.app/Contents"));
        QDir().mkpath(contents + QStringLiteral("/MacOS"));
        iProgram = contents + QStringLiteral("/MacOS/RovantaDizidov");
        QFile::copy(QStringLiteral(RD_PROGRAM), iProgram);
        for (const char* name : {"NavLinkManager", "NavDashManager", "NavLinkV5Manager", "NavLinkV6Manager", "WebViewShell"})
            WriteFile(contents + QStringLiteral("/PlugIns/lib%1.so").arg(QLatin1String(name)), "placeholder");
        WriteFile(contents + QStringLiteral("/Info.plist"),
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key><string>"
                      + aBundleVersion + "</string></dict></plist>");
        WriteFile(contents + QStringLiteral("/Resources/application.ini"), aIniContent);
        QDir().mkpath(iRoot.filePath(QStringLiteral("home")));
        QDir().mkpath(iRoot.filePath(QStringLiteral("tmp")));
    }

    QProcess* Start(const QStringList& aArguments = QStringList())
    {
        auto* process = new QProcess;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), iRoot.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), iRoot.filePath(QStringLiteral("home/.config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), iRoot.filePath(QStringLiteral("home/.local/share")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), iRoot.filePath(QStringLiteral("home/.cache")));
        environment.insert(QStringLiteral("TMPDIR"), iRoot.filePath(QStringLiteral("tmp")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(iProgram, aArguments);
        iProcesses << process;
        return process;
    }

    // The program is up once its instance socket exists.
    bool WaitUntilRunning() const
    {
        const QString socket =
            iRoot.filePath(QStringLiteral("tmp/RovantaDizidov-%1/instance.socket").arg(::getuid()));
        QElapsedTimer clock;
        clock.start();
        while (!QFileInfo::exists(socket) && clock.elapsed() < 30000)
            QTest::qWait(50);
        return QFileInfo::exists(socket);
    }

    ~Installation()
    {
        for (QProcess* process : iProcesses) {
            if (process->state() != QProcess::NotRunning) {
                ::kill(pid_t(process->processId()), SIGKILL);
                process->waitForFinished(5000);
            }
            delete process;
        }
    }

private:
    QTemporaryDir iRoot;
    QString iProgram;
    QList<QProcess*> iProcesses;
};

const QByteArray kIni = "[App]\nVersion=1.2.3.4\n";

} // namespace

class tst_ProgramEntry : public QObject
{
    Q_OBJECT

private slots:
    void versionCheck_data();
    void versionCheck();
    void termEndsWith15AfterTeardown();
    void secondStartOnlyShowsTheFirst();
};

void tst_ProgramEntry::versionCheck_data()
{
    QTest::addColumn<QByteArray>("bundle");
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("empty version") << QByteArray("1.2.3.4") << QByteArray("[App]\nVersion=\n") << 0;
    QTest::newRow("no application.ini content") << QByteArray("1.2.3.4") << QByteArray() << 0;
    QTest::newRow("mismatch") << QByteArray("1.2.3.4") << QByteArray("[App]\nVersion=1.2.3.04\n") << 1;
    QTest::newRow("empty Info.plist version") << QByteArray() << kIni << 1;
}

void tst_ProgramEntry::versionCheck()
{
    QFETCH(QByteArray, bundle);
    QFETCH(QByteArray, ini);
    QFETCH(int, exitCode);
    Installation installation(bundle, ini);
    QProcess* program = installation.Start();
    QVERIFY(program->waitForFinished(60000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), exitCode);
}

void tst_ProgramEntry::termEndsWith15AfterTeardown()
{
    for (const QByteArray& ini : {kIni, QByteArray("[App]\nVersion=99.99.99.9999\n")}) {
        Installation installation("1.2.3.4", ini);
        QProcess* program = installation.Start();
        QVERIFY(installation.WaitUntilRunning());
        QTest::qWait(800); // past the window's start
        ::kill(pid_t(program->processId()), SIGTERM);
        QVERIFY(program->waitForFinished(30000));
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 15);
    }
}

void tst_ProgramEntry::secondStartOnlyShowsTheFirst()
{
    Installation installation("1.2.3.4", kIni);
    QProcess* first = installation.Start();
    QVERIFY(installation.WaitUntilRunning());
    QProcess* second = installation.Start({QStringLiteral("-startwithoutDA")});
    QVERIFY(second->waitForFinished(30000));
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);
    ::kill(pid_t(first->processId()), SIGTERM);
    QVERIFY(first->waitForFinished(30000));
    QCOMPARE(first->exitCode(), 15);
}

QTEST_GUILESS_MAIN(tst_ProgramEntry)
#include "tst_ProgramEntry.moc"
