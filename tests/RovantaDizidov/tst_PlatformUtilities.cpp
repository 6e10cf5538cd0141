// The dock functions over the application shell's activation policy, with
// their Debug lines in the log (none at the default level, none on the
// console).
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
    void noLinesAtTheDefaultLevel();

private:
    // The Debug lines logged since the previous call, as "function|text".
    QStringList DebugLines();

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
    // No step writes to the console, at any level.
    QCOMPARE(iShell->consoleLines, QStringList());
    iLog.reset();
    iGuard.reset();
    iShell.reset();
}

QStringList tst_PlatformUtilities::DebugLines()
{
    static const QString kDebug = QStringLiteral("|Debug|");
    QStringList debug;
    for (const QString& line : iLog->Lines()) {
        const int at = line.indexOf(kDebug);
        if (at >= 0)
            debug << line.mid(at + kDebug.size());
    }
    return debug;
}

void tst_PlatformUtilities::addShowsAndActivates()
{
    iShell->policy = ApplicationShell::Accessory;
    AddApplicationIconToDock();
    QCOMPARE(iShell->calls, QStringList({QStringLiteral("SetActivationPolicy(0)"), QStringLiteral("Activate")}));
    QCOMPARE(DebugLines(),
             QStringList(QStringLiteral("AddApplicationIconToDock|AddApplicationToDock: current activation policy 0")));
}

void tst_PlatformUtilities::removeWhenAlreadyAccessoryOnlyWrites()
{
    iShell->policy = ApplicationShell::Accessory;
    RemoveApplicationIconFromDock();
    QCOMPARE(iShell->calls, QStringList());
    const QString line = QStringLiteral("RemoveApplicationIconFromDock|RemoveApplicationIconFromDock: current "
                                        "activation policy 1");
    QCOMPARE(DebugLines(), QStringList({line, line}));
}

void tst_PlatformUtilities::removeFallsBackToProhibited()
{
    iShell->refusedPolicies << ApplicationShell::Accessory;
    RemoveApplicationIconFromDock();
    QCOMPARE(iShell->policy, ApplicationShell::Prohibited);
    const QString function = QStringLiteral("RemoveApplicationIconFromDock|");
    QCOMPARE(DebugLines(),
             QStringList({function + QStringLiteral("RemoveApplicationIconFromDock: current activation policy 0"),
                          function + QStringLiteral("RemoveApplicationIconFromDock: setting activation policy 2"),
                          function + QStringLiteral("RemoveApplicationIconFromDock: current activation policy 2")}));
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

// The steps still do their work at the default level; their lines, debug
// output, are not written (and never reach standard error, so neither the
// session's error file).
void tst_PlatformUtilities::noLinesAtTheDefaultLevel()
{
    Logger::GetInstance()->SetLevel(LoggerDefs::kDefaultLevel);
    RemoveApplicationIconFromDock();
    QCOMPARE(iShell->policy, ApplicationShell::Accessory);
    AddApplicationIconToDock();
    QCOMPARE(iShell->policy, ApplicationShell::Regular);
    SetWindowLevelTopMost(nullptr);
    Logger::GetInstance()->SetLevel(LogCapture::kAllLevels); // for the capture's flush
    QCOMPARE(DebugLines(), QStringList());
}

QTEST_GUILESS_MAIN(tst_PlatformUtilities)
#include "tst_PlatformUtilities.moc"
