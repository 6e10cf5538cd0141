// The upstream proxy settings: what ReadSettings takes from the "Proxy" group
// and the password storage, what StoreSettings writes back, and that the
// password never reaches the settings file.
#include "IniFile.h"
#include "ProxyChain.h"

#include <QTemporaryDir>
#include <QtTest/QtTest>

namespace
{
// Records what the chain asks of the password storage.
class RecordingStorage : public IProxyPasswordStorage
{
public:
    // Each call goes into two places: the ordered list, which keeps repeats so that a test can
    // count the calls, and the map, which lets a later RetrievePassword for the same user find the
    // password.
    void StorePassword(const QString& aUser, const QString& aPassword) override
    {
        stored << qMakePair(aUser, aPassword);
        passwords.insert(aUser, aPassword);
    }
    QString RetrievePassword(const QString& aUser) const override
    {
        // The method is const, so the count goes up through a cast. This is valid only because the
        // tests declare their RecordingStorage objects non-const; on a const object the write
        // would be undefined behaviour.
        ++const_cast<RecordingStorage*>(this)->retrievals;
        return passwords.value(aUser);
    }
    void RemoveLoginItems() override {}
    QString ApplicationIdentity() const override { return QString(); }
    void Delete() override {}

    QMap<QString, QString> passwords;
    QList<QPair<QString, QString>> stored;
    int retrievals = 0;
};

using Keys = QMap<QString, QString>;
} // namespace

class tst_ProxyChain : public QObject
{
    Q_OBJECT

    QTemporaryDir iDir;
    // Numbers the files of Prefs: every call gets a new one (prefs1.ini, prefs2.ini and so on) in
    // the shared iDir, so keys of an earlier test or data row never mix into a later one.
    int iFiles = 0;

    // A prefs file whose "Proxy" group holds the keys.
    QString Prefs(const Keys& keys)
    {
        const QString path = iDir.filePath(QStringLiteral("prefs%1.ini").arg(++iFiles));
        IniFile file(path);
        for (auto it = keys.begin(); it != keys.end(); ++it)
            file.SetKeyValue(QStringLiteral("Proxy"), it.key(), it.value());
        return path;
    }

    // v starts as a marker, so a key that is missing (marker still there) can be told from a key
    // stored empty. A new IniFile is opened for each call, so the answer comes from the path and
    // not from the IniFile object a test still holds.
    static QString Value(const QString& path, const char* key)
    {
        QString v = QStringLiteral("<absent>");
        IniFile(path).GetKeyValue(QStringLiteral("Proxy"), QLatin1String(key), v);
        return v;
    }

private slots:
    void readSettings_data()
    {
        QTest::addColumn<Keys>("keys");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("displayHost");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("method");
        QTest::addColumn<bool>("requiresPassword");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("retrievals");

        QTest::newRow("localhost, method in lower case")
            << Keys{{"Hostname", "LocalHost"}, {"Port", "8080"}, {"Method", "manual"}}
            << "127.0.0.1" << "LocalHost" << 8080 << 2 << false << "" << 0;
        // The flag and a user with a stored password are both there, yet the method decides: the
        // storage is not asked, and the flag reads as false afterwards.
        QTest::newRow("Direct never asks for the password")
            << Keys{{"Hostname", "proxy"}, {"Port", "3128"}, {"Method", "Direct"}, {"ProxyRequiresPassword", "true"},
                    {"Username", "alice"}}
            << "proxy" << "proxy" << 3128 << 0 << false << "" << 0;
        QTest::newRow("Manual with a stored password")
            << Keys{{"Hostname", "proxy"}, {"Port", "3128"}, {"Method", "Manual"}, {"ProxyRequiresPassword", "TRUE"},
                    {"Username", "alice"}}
            << "proxy" << "proxy" << 3128 << 2 << true << "s3cret" << 1;
        // The storage is asked once and has nothing for bob, so the chain drops the requirement
        // although the file says true.
        QTest::newRow("Manual, no password in the storage")
            << Keys{{"Hostname", "proxy"}, {"Port", "3128"}, {"Method", "Manual"}, {"ProxyRequiresPassword", "true"},
                    {"Username", "bob"}}
            << "proxy" << "proxy" << 3128 << 2 << false << "" << 1;
        // Host name and port are both present, so the group is read: a port that does not parse
        // becomes 0, and the method ends as 0, which is Direct.
        QTest::newRow("unknown method, port not a number")
            << Keys{{"Hostname", "proxy"}, {"Port", "http"}, {"Method", "Proxy"}}
            << "proxy" << "proxy" << 0 << 0 << false << "" << 0;
        QTest::newRow("AutoDetect in capitals")
            << Keys{{"Hostname", "h"}, {"Port", "1"}, {"Method", "AUTODETECT"}} << "h" << "h" << 1 << 1 << false << "" << 0;
    }

    void readSettings()
    {
        // The alias is needed here: the comma between the two template arguments of QMap would be
        // taken as separating macro arguments.
        QFETCH(Keys, keys);
        RecordingStorage storage;
        storage.passwords.insert(QStringLiteral("alice"), QStringLiteral("s3cret"));
        ProxyChain chain;
        chain.ReadSettings(IniFile(Prefs(keys)), storage);
        QTEST(chain.Hostname(), "host");
        QTEST(chain.Hostdisplayname(), "displayHost");
        QTEST(chain.Port(), "port");
        QTEST(int(chain.Method()), "method");
        QTEST(chain.IsProxyRequiresPassword(), "requiresPassword");
        QTEST(chain.Password(), "password");
        QTEST(storage.retrievals, "retrievals");
    }

    void missingHostOrPortLeavesTheChain()
    {
        RecordingStorage storage;
        ProxyChain chain;
        chain.SetHostname(QStringLiteral("kept"));
        chain.SetPort(99);
        chain.SetMethod(ProxyChain::kManual);
        // The group without a port also names another host and the method Direct, so a partly
        // applied read would show as a difference from this copy.
        const ProxyChain before = chain;
        chain.ReadSettings(IniFile(Prefs({{"Hostname", "other"}, {"Method", "Direct"}})), storage);
        QVERIFY(chain == before);
        chain.ReadSettings(IniFile(Prefs({{"Port", "1"}})), storage);
        QVERIFY(chain == before);
    }

    void storeWritesOnlyChangedKeys()
    {
        RecordingStorage storage;
        const QString path = Prefs({{"Hostname", "LocalHost"}, {"Port", "8080"}, {"Method", "manual"}});
        IniFile file(path);
        ProxyChain chain;
        chain.ReadSettings(file, storage);
        QVERIFY(chain.StoreSettings(file, storage)); // Method differs in case
        QCOMPARE(Value(path, "Method"), QStringLiteral("Manual"));
        QCOMPARE(Value(path, "ProxyRequiresPassword"), QStringLiteral("false"));
        QCOMPARE(Value(path, "Hostname"), QStringLiteral("LocalHost"));
        QCOMPARE(Value(path, "Username"), QStringLiteral("<absent>")); // empty over absent: not written
        QVERIFY(!chain.StoreSettings(file, storage));                   // nothing left to change
        QVERIFY(storage.stored.isEmpty());

        // The host-and-port constructor has no display host: it empties Hostname.
        ProxyChain bare(QStringLiteral("10.0.0.1"), 8080);
        // Port 8080 and Manual are already in the file, so neither of them accounts for the true
        // result below; the emptied Hostname does.
        bare.SetMethod(ProxyChain::kManual);
        QVERIFY(bare.StoreSettings(file, storage));
        QCOMPARE(Value(path, "Hostname"), QString());
    }

    // An empty host name is stored too, so that the group reads back (a
    // stored copy without "Hostname" would not be read at all).
    void emptyHostNameReadsBack()
    {
        RecordingStorage storage;
        const QString path = iDir.filePath(QStringLiteral("proxy-empty-hostname.ini"));
        QVERIFY(QFile::copy(QStringLiteral(RD_SOURCE_DIR "/tests/fixtures/damaged-prefs/proxy-empty-hostname.ini"), path));
        // QFile::copy carries the permissions over, so a read-only fixture would give a read-only
        // copy; the owner gets both rights here whatever the source tree has.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        ProxyChain chain;
        chain.ReadSettings(IniFile(path), storage);
        QCOMPARE(chain.Hostdisplayname(), QString());
        QCOMPARE(chain.Port(), 3128);
        QCOMPARE(int(chain.Method()), int(ProxyChain::kManual));

        const QString copy = iDir.filePath(QStringLiteral("proxy-copy.ini"));
        IniFile stored(copy);
        QVERIFY(chain.StoreSettings(stored, storage));
        QCOMPARE(Value(copy, "Hostname"), QString());
        ProxyChain reread;
        // Port 1 is a marker: a read that skips the group leaves the chain as it was, so 3128
        // afterwards proves that the stored copy was taken.
        reread.SetPort(1);
        reread.ReadSettings(IniFile(copy), storage);
        QCOMPARE(reread.Port(), 3128);
        QCOMPARE(int(reread.Method()), int(ProxyChain::kManual));
        QVERIFY(reread == chain);
    }

    void passwordGoesToTheStorageOnly()
    {
        RecordingStorage storage;
        const QString path = Prefs({{"Hostname", "proxy"}, {"Port", "3128"}, {"Method", "Manual"},
                                    {"ProxyRequiresPassword", "true"}, {"Username", "alice"}});
        IniFile file(path);
        ProxyChain chain;
        chain.ReadSettings(file, storage); // no password stored yet
        chain.SetUsername(QStringLiteral("alice"));
        chain.SetPassword(QStringLiteral("pässwörd-42"));
        // The read above found no password for alice and so cleared the requirement, as in the
        // data row for bob; it has to be set again before storing.
        chain.SetProxyRequiresPassword(true);
        QVERIFY(chain.StoreSettings(file, storage)); // true although no key differs
        QCOMPARE(storage.stored.size(), 1);
        QCOMPARE(storage.stored.first(), qMakePair(QStringLiteral("alice"), QStringLiteral("pässwörd-42")));
        QFile raw(path);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray content = raw.readAll();
        // Only the tail of the password is looked for: its plain ASCII bytes are the same in
        // Latin-1 and UTF-8, while the two umlauts differ, so a search for the whole word in one
        // encoding could miss the other.
        QVERIFY2(!content.contains("rd-42"), content.constData()); // in no encoding
        QVERIFY(content.contains("alice"));

        // Direct stores no password even with the flag.
        RecordingStorage other;
        // User, password and flag stay set, so the method alone makes the difference; a new
        // storage is used because the first already holds one entry.
        chain.SetMethod(ProxyChain::kDirect);
        chain.StoreSettings(file, other);
        QVERIFY(other.stored.isEmpty());
    }

    void namesAndEquality()
    {
        ProxyChain chain;
        QCOMPARE(chain.MethodName(), QStringLiteral("Direct"));
        chain.SetMethodByName(QStringLiteral("AUTODETECT"));
        QCOMPARE(int(chain.Method()), 1);
        QCOMPARE(chain.MethodString(), QStringLiteral("System"));
        QCOMPARE(chain.MethodName(), QStringLiteral("AutoDetect"));
        chain.SetMethodByName(QStringLiteral("Proxy"));
        // An unknown name leaves the method as it was: still 1 from AUTODETECT, not back to 0 for
        // Direct.
        QCOMPARE(int(chain.Method()), 1);
        chain.SetMethod(ProxyChain::kProxyMethod(7)); // outside the table: read as Direct, never indexed
        QCOMPARE(chain.MethodName(), QStringLiteral("Direct"));
        QCOMPARE(chain.MethodString(), QStringLiteral("Direct"));

        ProxyChain a, b;
        a.SetHostname(QStringLiteral("Proxy.example"));
        b.SetHostname(QStringLiteral("proxy.example"));
        QVERIFY(a != b);
        b.SetHostname(QStringLiteral("Proxy.example"));
        QVERIFY(a == b);
        b.SetPAC(QStringLiteral("http://pac"));
        QVERIFY(a != b);
    }
};

QTEST_GUILESS_MAIN(tst_ProxyChain)
#include "tst_ProxyChain.moc"
