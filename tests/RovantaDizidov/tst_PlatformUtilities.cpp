// The dock functions over the application shell's activation policy, with
// their console lines.
#include "PlatformUtilities.h"

#include "FakeApplicationShell.h"
#include "LinuxApplicationShell.h"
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

private:
    std::shared_ptr<FakeApplicationShell> iShell;
    std::unique_ptr<Platform::ScopedFactory<ApplicationShell>> iGuard;
};

void tst_PlatformUtilities::init()
{
    iShell = std::make_shared<FakeApplicationShell>();
    iGuard = std::make_unique<Platform::ScopedFactory<ApplicationShell>>(iShell);
}

void tst_PlatformUtilities::cleanup()
{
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

QTEST_GUILESS_MAIN(tst_PlatformUtilities)
#include "tst_PlatformUtilities.moc"
