// The dock functions over the application shell's activation policy, and
// the window levels, with their console lines (at every log level, never in
// the log).
#include "PlatformUtilities.h"

#include "FakeApplicationShell.h"
#include "LinuxApplicationShell.h"
#include "LogCapture.h"
#include "Logger.h"
#include "PlatformFactory.h"

#include <QtTest>

using Platform::ApplicationShell;
using Platform::FakeApplicationShell;

class tst_PlatformUtilities : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void addShowsAndActivates();
    void removeWhenAlreadyAccessoryOnlyWrites();
    void removeFallsBackToProhibited();
    void policyQueries_data();
    void policyQueries();
    void linuxShellNeverRefuses();
    void consoleLinesAtEveryLevel_data();
    void consoleLinesAtEveryLevel();

private:
    std::unique_ptr<LogCapture> iLog;
    std::shared_ptr<FakeApplicationShell> iShell;
    std::unique_ptr<Platform::ScopedFactory<ApplicationShell>> iGuard;
};

void tst_PlatformUtilities::init()
{
    iShell = std::make_shared<FakeApplicationShell>();
    iGuard = std::make_unique<Platform::ScopedFactory<ApplicationShell>>(iShell);
    iLog = std::make_unique<LogCapture>();
    iLog->Text();
}

void tst_PlatformUtilities::cleanup()
{
    // No step writes a line of the log.
    for (const QString& line : iLog->Lines()) {
        QVERIFY2(!line.contains(QLatin1String("activation policy")) && !line.contains(QLatin1String("Window level")),
                 qPrintable(line));
    }
    iLog.reset();
    iGuard.reset();
    iShell.reset();
}

void tst_PlatformUtilities::addShowsAndActivates()
{
    iShell->policy = ApplicationShell::Accessory;
    AddApplicationIconToDock();
    QCOMPARE(iShell->calls, QStringList({QStringLiteral("SetActivationPolicy(0)"), QStringLiteral("Activate")}));
    QCOMPARE(iShell->consoleLines, QStringList(QStringLiteral("AddApplicationToDock: current activation policy 0")));
}

void tst_PlatformUtilities::removeWhenAlreadyAccessoryOnlyWrites()
{
    iShell->policy = ApplicationShell::Accessory;
    RemoveApplicationIconFromDock();
    QCOMPARE(iShell->calls, QStringList());
    QCOMPARE(iShell->consoleLines,
             QStringList({QStringLiteral("RemoveApplicationIconFromDock: current activation policy 1"),
                          QStringLiteral("RemoveApplicationIconFromDock: current activation policy 1")}));
}

void tst_PlatformUtilities::removeFallsBackToProhibited()
{
    iShell->refusedPolicies << ApplicationShell::Accessory;
    RemoveApplicationIconFromDock();
    QCOMPARE(iShell->policy, ApplicationShell::Prohibited);
    QCOMPARE(iShell->consoleLines,
             QStringList({QStringLiteral("RemoveApplicationIconFromDock: current activation policy 0"),
                          QStringLiteral("RemoveApplicationIconFromDock: setting activation policy 2"),
                          QStringLiteral("RemoveApplicationIconFromDock: current activation policy 2")}));
}

void tst_PlatformUtilities::policyQueries_data()
{
    QTest::addColumn<int>("policy");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<bool>("background");
    QTest::newRow("regular") << int(ApplicationShell::Regular) << true << false;
    QTest::newRow("accessory") << int(ApplicationShell::Accessory) << true << true;
    QTest::newRow("prohibited") << int(ApplicationShell::Prohibited) << false << true;
}

void tst_PlatformUtilities::policyQueries()
{
    QFETCH(int, policy);
    QFETCH(bool, editable);
    QFETCH(bool, background);
    iShell->policy = ApplicationShell::ActivationPolicy(policy);
    QCOMPARE(UIIsEditable(), editable);
    QCOMPARE(IsBackgroundAppOrAgent(), background);
}

void tst_PlatformUtilities::linuxShellNeverRefuses()
{
    iGuard.reset();
    auto shell = std::make_shared<Platform::LinuxApplicationShell>();
    Platform::ScopedFactory<ApplicationShell> guard(shell);
    RemoveApplicationIconFromDock();
    QCOMPARE(shell->GetActivationPolicy(), ApplicationShell::Accessory);
    QVERIFY(IsBackgroundAppOrAgent());
    AddApplicationIconToDock();
    QCOMPARE(shell->GetActivationPolicy(), ApplicationShell::Regular);
    QVERIFY(!IsBackgroundAppOrAgent());
}

// The dock's and the window levels' lines are console lines whatever the
// log level (the log's own Debug bit included or not), and never lines of
// the log (cleanup checks); a widget without a native window shows level 0.
void tst_PlatformUtilities::consoleLinesAtEveryLevel_data()
{
    QTest::addColumn<int>("level");
    QTest::newRow("nothing logged") << 0;
    QTest::newRow("default level") << int(LoggerDefs::kDefaultLevel);
    QTest::newRow("every level") << LogCapture::kAllLevels;
}

void tst_PlatformUtilities::consoleLinesAtEveryLevel()
{
    QFETCH(int, level);
    Logger::GetInstance()->SetLevel(level);
    RemoveApplicationIconFromDock();
    QCOMPARE(iShell->policy, ApplicationShell::Accessory);
    AddApplicationIconToDock();
    QCOMPARE(iShell->policy, ApplicationShell::Regular);
    SetWindowLevelTopMost(nullptr);
    SetWindowLevelNormal(nullptr);
    Logger::GetInstance()->SetLevel(LogCapture::kAllLevels); // for the capture's flush
    QCOMPARE(iShell->consoleLines,
             QStringList({QStringLiteral("RemoveApplicationIconFromDock: current activation policy 0"),
                          QStringLiteral("RemoveApplicationIconFromDock: current activation policy 1"),
                          QStringLiteral("AddApplicationToDock: current activation policy 0"),
                          QStringLiteral("SetWindowLevelTopMost:Window level is 0"),
                          QStringLiteral("SetWindowLevelTopMost:new Window level is 0"),
                          QStringLiteral("SetWindowLevelNormal:Window level is 0"),
                          QStringLiteral("SetWindowLevelNormal:new Window level is 0")}));
}

QTEST_GUILESS_MAIN(tst_PlatformUtilities)
#include "tst_PlatformUtilities.moc"
