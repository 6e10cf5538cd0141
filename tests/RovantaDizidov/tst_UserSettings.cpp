// The updater's texts in the user's native settings, in English without a
// translation and in the installed translation's language otherwise.
#include "UserSettings.h"

#include "LogCapture.h"

#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

namespace {
// A translator that answers every text of the context "QObject" with "T:" in front.
class PrefixTranslator : public QTranslator
{
public:
    // No translation file is loaded, so the base class would call this translator empty.
    bool isEmpty() const override { return false; }
    QString translate(const char* aContext, const char* aSource, const char*, int) const override
    {
        // A null string means "no translation here": Qt goes on to the next translator and at last
        // to the source text.
        return qstrcmp(aContext, "QObject") == 0 ? QStringLiteral("T:") + QLatin1String(aSource) : QString();
    }
};

QString Stored(const char* aKey)
{
    // On Linux this is an INI file below XDG_CONFIG_HOME, so the result depends on initTestCase
    // having run.
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Vorlix"), QStringLiteral("Rovanta Dizidov"));
    // A missing key gives an empty string, which fails the comparisons.
    return store.value(QStringLiteral("RVLUpdater/") + QLatin1String(aKey)).toString();
}
} // namespace

class tst_UserSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void englishTexts();
    void translatedTextsOverwrite();
    void releaseDeletes();

private:
    // Deletes the folder with the test object, so it outlasts every test function.
    QTemporaryDir iHome;
};

void tst_UserSettings::initTestCase()
{
    // Must come before the first QSettings: Qt works out the user's settings path once per
    // process, and the tests would otherwise write into the real user's settings.
    qputenv("XDG_CONFIG_HOME", iHome.path().toUtf8());
}

void tst_UserSettings::englishTexts()
{
    LogCapture log;
    log.Text();
    auto* settings = new UserSettings;
    settings->AddUpdaterAppStrings();
    settings->Release();
    QCOMPARE(Stored("strInstallIn_0"), QStringLiteral("Installing update."));
    QCOMPARE(Stored("strInstallFailed_0"), QStringLiteral("Installation failed"));
    QCOMPARE(Stored("strInstallFailedWith_0"), QStringLiteral("Installation failed with error:"));
    QCOMPARE(Stored("strUserCancelled_0"), QStringLiteral("User cancelled Authorization"));
    QCOMPARE(Stored("strRovantaDizidovWill_0"), QStringLiteral("Rovanta Dizidov will open the installer folder"));
    QCOMPARE(Stored("strRovantaDizidovUpdater_0"), QStringLiteral("Rovanta Dizidov Updater"));
    // The file the updater reads: the native store of the private config home.
    QFile file(iHome.filePath(QStringLiteral("Vorlix/Rovanta Dizidov.conf")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    // QSettings turns the part of a key before the slash into the INI section.
    QVERIFY(stored.contains("[RVLUpdater]"));
    QVERIFY(stored.contains("strInstallIn_0=Installing update."));
    // Five trace lines: the last key has none.
    QCOMPARE(log.Lines().filter(QStringLiteral("|Trace|UserSettings::AddUpdaterAppStrings|Id ")).size(), 5);
}

// Runs after englishTexts, as Qt Test keeps the order of declaration, so the keys already hold
// English: "Installing update." must become "T:Installing update.".
void tst_UserSettings::translatedTextsOverwrite()
{
    PrefixTranslator translator;
    QCoreApplication::installTranslator(&translator);
    auto* settings = new UserSettings;
    settings->AddUpdaterAppStrings();
    settings->Release();
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(Stored("strInstallIn_0"), QStringLiteral("T:Installing update."));
    QCOMPARE(Stored("strRovantaDizidovUpdater_0"), QStringLiteral("T:Rovanta Dizidov Updater"));
}

void tst_UserSettings::releaseDeletes()
{
    QObject parent;
    auto* settings = new UserSettings(&parent);
    QPointer<UserSettings> watch(settings);
    settings->Release();
    // No event loop runs in between, so this holds only when Release deletes at once; a
    // deleteLater would fail here.
    QVERIFY(watch.isNull());
    // A destroyed child leaves its parent's list, so the parent won't delete it again.
    QVERIFY(parent.children().isEmpty());
}

QTEST_GUILESS_MAIN(tst_UserSettings)
#include "tst_UserSettings.moc"
