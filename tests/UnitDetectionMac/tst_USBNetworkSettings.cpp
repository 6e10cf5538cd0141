// The network-settings layer: the privileged settings program is started
// once per interface without a service, from its fixed place, with two
// arguments; DHCP renewal runs a fixed program with the interface name as an
// argument. The administrator runner is the fake (granted, refused,
// cancelled), except where a stub program really runs.
#include "DHCPManager.h"
#include "DeviceNav.h"
#include "FakeAdminRunner.h"
#include "FakeNetworkConfiguration.h"
#include "FakeUsbRegistry.h"
#include "PlatformFactory.h"
#include "RecordingListener.h"
#include "USBDeviceDetector.h"
#include "USBEthernet.h"
#include "USBNetworkSystemPreferences.h"
#include "UpdateUSBNetworkSystemPreferences.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using Platform::AdminRunner;
using Platform::FakeAdminRunner;

// Each slot runs against fakes that init() makes anew and installs through ScopedFactory. A test
// steers the administrator runner through answer and exitCode, calls the settings or DHCP code,
// and reads back what was recorded in calls. The tool folder and TMPDIR are set once in
// initTestCase() and shared by all slots, so a test that changes one of them has to put it back.
class tst_USBNetworkSettings : public QObject
{
    Q_OBJECT

    std::shared_ptr<Platform::FakeNetworkConfiguration> iNetwork;
    std::shared_ptr<FakeAdminRunner> iAdmin;
    std::shared_ptr<Platform::FakeUsbRegistry> iUsb;
    // The fakes are in force only while these objects live. A test can reset one of them to get
    // the machine's own implementation back.
    std::unique_ptr<Platform::ScopedFactory<Platform::NetworkConfiguration>> iNetworkInstalled;
    std::unique_ptr<Platform::ScopedFactory<Platform::AdminRunner>> iAdminInstalled;
    std::unique_ptr<Platform::ScopedFactory<Platform::UsbRegistry>> iUsbInstalled;
    QTemporaryDir iTools;
    QTemporaryDir iTemp;
    QString iHelper;

    // The interface name travels as the device info; the arrival tests expect it back as the last
    // argument of the helper.
    DeviceNav Device(const char* aInterface, unsigned long aProduct = 0x564C)
    {
        DeviceNav device(L"NAV1", L"//7E2D//564C//NAV1", 0x7E2D, aProduct);
        device.SetDeviceInfo(aInterface);
        return device;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The stub helper writes its arguments, one per line, next to itself.
        iHelper = iTools.filePath(QStringLiteral("VorlixNetworkReporter"));
        QFile file(iHelper);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The arguments go to a temporary name that is renamed at the end, so a test waiting for
        // helper-args to exist never reads a half-written file. The ": >" line empties the
        // temporary file first, so nothing is left from an earlier run.
        file.write("#!/bin/sh\nout=\"$(dirname \"$0\")/helper-args\"\n: > \"$out.tmp\"\n"
                   "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.tmp\"; done\nmv \"$out.tmp\" \"$out\"\n");
        file.close();
        // Without the execute bit the real runner could not start the stub.
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        UpdateUSBNetworkSystemPreferences::SetToolFolder(iTools.path());
        // Has to be set before any test starts the helper, because
        // theTemporaryFolderIsPerUserAndPrivate() looks for the folder below iTemp.
        qputenv("TMPDIR", iTemp.path().toLocal8Bit());
    }
    // Qt Test runs this before every test function and every data row, so recorded calls, answers
    // and known interfaces do not carry over from one row to the next.
    void init()
    {
        iNetwork = std::make_shared<Platform::FakeNetworkConfiguration>();
        iAdmin = std::make_shared<FakeAdminRunner>();
        iUsb = std::make_shared<Platform::FakeUsbRegistry>();
        iNetworkInstalled = std::make_unique<Platform::ScopedFactory<Platform::NetworkConfiguration>>(iNetwork);
        iAdminInstalled = std::make_unique<Platform::ScopedFactory<Platform::AdminRunner>>(iAdmin);
        iUsbInstalled = std::make_unique<Platform::ScopedFactory<Platform::UsbRegistry>>(iUsb);
        iNetwork->AddInterface(QStringLiteral("en5"));                        // new: no service
        iNetwork->AddInterface(QStringLiteral("en6"), QStringLiteral("S6"));  // has a service
    }
    // Also runs after a failed test. Resetting an installer that a test has already reset does
    // nothing.
    void cleanup()
    {
        iNetworkInstalled.reset();
        iAdminInstalled.reset();
        iUsbInstalled.reset();
    }

    void theHelperStartsOncePerInterfaceWithoutService()
    {
        RecordingListener listener;
        USBDeviceDetector detector(&listener);
        USBEthernet ethernet;
        ethernet.SetDeviceDetector(&detector);

        ethernet.DeviceArrival(Device("en5"));
        QCOMPARE(iAdmin->calls.size(), 1);
        QCOMPARE(iAdmin->calls[0].program, iHelper);
        QCOMPARE(iAdmin->calls[0].arguments, (QStringList { QStringLiteral("--bsdname"), QStringLiteral("en5") }));
        // The helper is started and left to run; DHCP renewal, in contrast, waits for its program.
        QVERIFY(!iAdmin->calls[0].waited);
        QVERIFY(listener.Logged(QStringLiteral("USBEthernet::DeviceArrivalApplication launched to update System Preferences for new device")));

        // Known now: not again, until the name is removed.
        ethernet.DeviceArrival(Device("en5"));
        QCOMPARE(iAdmin->calls.size(), 1);
        // Removal makes the name unknown again, so the next arrival starts the helper a second
        // time and the count goes from 1 to 2.
        ethernet.DeviceRemoval(Device("en5"));
        ethernet.DeviceArrival(Device("en5"));
        QCOMPARE(iAdmin->calls.size(), 2);

        // An interface with a service: nothing to do, but remembered.
        ethernet.DeviceArrival(Device("en6"));
        QCOMPARE(iAdmin->calls.size(), 2);
        QVERIFY(listener.Logged(QStringLiteral("network interface detected, nothing to do")));
        // The names stand in order of arrival. en6 is listed although no program was started for
        // it.
        QCOMPARE(ethernet.Preferences().KnownNames(), (QStringList { QStringLiteral("en5"), QStringLiteral("en6") }));
    }

    void otherLetterCaseMatchesThePlatformsInterface()
    {
        USBNetworkSystemPreferences preferences;
        QVERIFY(preferences.UpdatePreferencesForBSDName("EN5"));
        // The argument is the platform's spelling, not the "EN5" that was passed in.
        QCOMPARE(iAdmin->calls[0].arguments.last(), QStringLiteral("en5"));
        // The known list compares exactly.
        QVERIFY(preferences.UpdatePreferencesForBSDName("en5"));
        // "EN5" was remembered as given, so "en5" counts as a new name and brings a second call.
        QCOMPARE(iAdmin->calls.size(), 2);
    }

    void aRefusedOrCancelledPromptStartsNothingAndIsRemembered_data()
    {
        // The outcome is stored as an int, which needs no metatype declaration, and is cast back
        // in the test.
        QTest::addColumn<int>("answer");
        QTest::newRow("refused") << int(AdminRunner::Outcome::Refused);
        QTest::newRow("cancelled") << int(AdminRunner::Outcome::Cancelled);
    }
    void aRefusedOrCancelledPromptStartsNothingAndIsRemembered()
    {
        QFETCH(int, answer);
        iAdmin->answer = AdminRunner::Outcome(answer);
        RecordingListener listener;
        USBDeviceDetector detector(&listener);
        USBNetworkSystemPreferences preferences;
        preferences.SetDeviceDetector(&detector);
        QVERIFY(!preferences.UpdatePreferencesForBSDName("en5"));
        QVERIFY(listener.Logged(QStringLiteral("User cancelled Authorization")));
        // A refusal by the user is logged as information and not reported as an error.
        QVERIFY(listener.errors.isEmpty());
        // The name is remembered even though nothing started, so the user is not prompted again
        // for the same interface: the count stays at 1.
        QVERIFY(!preferences.UpdatePreferencesForBSDName("en5"));
        QCOMPARE(iAdmin->calls.size(), 1);
    }

    void aMissingHelperIsAFailure()
    {
        // iTemp holds no helper, so the lookup in the tool folder fails.
        UpdateUSBNetworkSystemPreferences::SetToolFolder(iTemp.path());
        RecordingListener listener;
        USBDeviceDetector detector(&listener);
        USBNetworkSystemPreferences preferences;
        preferences.SetDeviceDetector(&detector);
        // The result is kept until the tool folder is restored. QVERIFY returns from the function
        // on failure, and a check made here would leave the wrong folder for the tests that
        // follow.
        const bool started = preferences.UpdatePreferencesForBSDName("en5");
        UpdateUSBNetworkSystemPreferences::SetToolFolder(iTools.path());
        QVERIFY(!started);
        // A missing helper is noticed before the administrator runner is asked, so no prompt
        // appears.
        QVERIFY(iAdmin->calls.isEmpty());
        QCOMPARE(listener.errors.size(), 1);
        QVERIFY(listener.errors[0].startsWith(QStringLiteral("07000028|launchHelperTool|")));
    }

    void invalidInterfaceNamesReachNoProgram_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("shell text") << QByteArray("en5;reboot");
        QTest::newRow("quote") << QByteArray("en5' | sh '");
        // 16 characters, one more than fit in an IFNAMSIZ buffer of 16 with its terminator.
        QTest::newRow("too long") << QByteArray("abcdefghijklmnop");
        QTest::newRow("empty") << QByteArray();
    }
    void invalidInterfaceNamesReachNoProgram()
    {
        QFETCH(QByteArray, name);
        // The platform lists the name as an interface without a service, so it cannot be turned
        // down merely for being unknown.
        iNetwork->AddInterface(QString::fromLatin1(name));
        USBNetworkSystemPreferences preferences;
        QVERIFY(!preferences.UpdatePreferencesForBSDName(name.toStdString()));
        QVERIFY(!USBEthernet::RenewDHCPForBSDName(name.toStdString(), nullptr));
        QVERIFY(iAdmin->calls.isEmpty());
        // Unlike a refused prompt, an invalid name is not remembered.
        QVERIFY(preferences.KnownNames().isEmpty());
    }

    void theTemporaryFolderIsPerUserAndPrivate()
    {
        USBNetworkSystemPreferences preferences;
        QVERIFY(preferences.UpdatePreferencesForBSDName("en5"));
        const QString folder = iTemp.filePath(QStringLiteral("RovantaDizidov-%1").arg(::getuid()));
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(folder).constData(), &st) == 0);
        QVERIFY(S_ISDIR(st.st_mode));
        // The mask takes in the setuid, setgid and sticky bits, so the mode must be exactly 0700.
        QCOMPARE(int(st.st_mode & 07777), 0700);
    }

    void theRealRunnerStartsTheStubHelper()
    {
        if (::geteuid() != 0)
            QSKIP("the machine's runner asks for a password unless run as root");
        // The machine's runner for this test.
        iAdminInstalled.reset();
        const QString record = iTools.filePath(QStringLiteral("helper-args"));
        // A record left by an earlier run would satisfy the wait below at once.
        QFile::remove(record);
        USBNetworkSystemPreferences preferences;
        QVERIFY(preferences.UpdatePreferencesForBSDName("en5"));
        // The runner does not wait for the helper, so the test polls for the file.
        QTRY_VERIFY(QFileInfo::exists(record));
        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("--bsdname\nen5\n"));
    }

    void dhcpRenewalRunsTheFixedProgram_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("renewed");
        // The exit code counts only for a granted run; the last three rows carry 0 to show that
        // the outcome alone makes the renewal fail.
        QTest::newRow("granted") << int(AdminRunner::Outcome::Granted) << 0 << true;
        QTest::newRow("program failed") << int(AdminRunner::Outcome::Granted) << 1 << false;
        QTest::newRow("refused") << int(AdminRunner::Outcome::Refused) << 0 << false;
        QTest::newRow("cancelled") << int(AdminRunner::Outcome::Cancelled) << 0 << false;
        QTest::newRow("could not run") << int(AdminRunner::Outcome::Failed) << 0 << false;
    }
    void dhcpRenewalRunsTheFixedProgram()
    {
        QFETCH(int, answer);
        QFETCH(int, exitCode);
        QFETCH(bool, renewed);
        iAdmin->answer = AdminRunner::Outcome(answer);
        iAdmin->exitCode = exitCode;
        RecordingListener listener;
        QCOMPARE(USBEthernet::RenewDHCPForBSDName("en5", &listener), renewed);
        QCOMPARE(iAdmin->calls.size(), 1);
        QCOMPARE(iAdmin->calls[0].program, iNetwork->dhcpProgram);
        QCOMPARE(iAdmin->calls[0].arguments, (QStringList { QStringLiteral("renew"), QStringLiteral("en5") }));
        // The renewal has to wait, as its result depends on the program's exit code.
        QVERIFY(iAdmin->calls[0].waited);
        QVERIFY(listener.Logged(QStringLiteral("resetting DHCP")));
        // Every failed row expects the same text, the one with exit code 1 included.
        QVERIFY(listener.Logged(renewed ? QStringLiteral("Authorization granted") : QStringLiteral("User cancelled Authorization")));
        // This runs the program a second time, so it has to come after the checks on the number of
        // calls.
        QCOMPARE(DHCPManager(nullptr).renewDHCP(QStringLiteral("en5")), renewed ? 0 : DHCPManager::kFailure);
    }

    void dhcpRenewalWithoutProgramFails()
    {
        // With the network configuration failing there is no program to run, and the runner is
        // never asked.
        iNetwork->failing = true;
        QVERIFY(!USBEthernet::RenewDHCPForBSDName("en5", nullptr));
        QVERIFY(iAdmin->calls.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_USBNetworkSettings)
#include "tst_USBNetworkSettings.moc"
