// The file of the web profile's lasting site cookies, without the engine:
// which cookies reach it, its modes, coalesced writes, replacements and
// removals as the engine reports them, and what a damaged file restores.
#include "LogCapture.h"
#include "NetworkCookieStore.h"
#include "SiteCookieFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const SiteCookieFile::Timings kNever{3600 * 1000};
// Owner, group and others (the "user" flags say what the caller may do).
const QFileDevice::Permissions kModeBits(0x7077);

QNetworkCookie Cookie(const QByteArray& aName, const QByteArray& aValue, int aLifeSeconds,
                      const QString& aDomain = QStringLiteral("127.0.0.1"))
{
    QNetworkCookie cookie(aName, aValue);
    cookie.setDomain(aDomain);
    cookie.setPath(QStringLiteral("/"));
    if (aLifeSeconds != 0)
        cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(aLifeSeconds));
    return cookie;
}

// name=value of every cookie, sorted.
QStringList Described(const QList<QNetworkCookie>& aCookies)
{
    QStringList described;
    for (const QNetworkCookie& cookie : aCookies)
        described << QString::fromUtf8(cookie.name() + '=' + cookie.value());
    described.sort();
    return described;
}

} // namespace

class tst_SiteCookieFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void keptCookies_data();
    void keptCookies();
    void privateModes();
    void writesAreCoalesced();
    void replacedAndRemoved();
    void damagedFile();

private:
    // What a new file object on the folder restores.
    QStringList Restored() const;

    std::unique_ptr<QTemporaryDir> iDir;
    QString iFolder;
    std::unique_ptr<LogCapture> iLog;
};

void tst_SiteCookieFile::initTestCase()
{
    iLog.reset(new LogCapture);
}

void tst_SiteCookieFile::init()
{
    iDir.reset(new QTemporaryDir);
    QVERIFY(iDir->isValid());
    iFolder = iDir->filePath(QStringLiteral("QtWebEngine/CKLocalStorage"));
}

QStringList tst_SiteCookieFile::Restored() const
{
    SiteCookieFile file(nullptr, iFolder, kNever, nullptr);
    return Described(file.Restore());
}

void tst_SiteCookieFile::keptCookies_data()
{
    QTest::addColumn<QNetworkCookie>("cookie");
    QTest::addColumn<bool>("kept");
    const QByteArray value = "v-8d1f";
    QTest::newRow("lasting consent") << Cookie("consent", "version:2%2Caccepted:true", 3600) << true;
    QTest::newRow("lasting, domain") << Cookie("theme", value, 3600, QStringLiteral(".example.com")) << true;
    QTest::newRow("session") << Cookie("visit", value, 0) << false;
    QTest::newRow("expired") << Cookie("old", value, -60) << false;
    QTest::newRow("no domain") << Cookie("loose", value, 3600, QString()) << false;
    QTest::newRow(gUserTokenW) << Cookie(gUserTokenW, value, 3600) << false;
    QTest::newRow(gUserTokenS) << Cookie(gUserTokenS, value, 3600) << false;
    QTest::newRow(gUserLoggedIn) << Cookie(gUserLoggedIn, value, 3600) << false;
    QTest::newRow(gUsername) << Cookie(gUsername, value, 3600) << false;
}

// Only lasting cookies that are no login cookies reach the file, with their
// attributes; what does not reach it leaves no trace in it or in the log.
void tst_SiteCookieFile::keptCookies()
{
    QFETCH(QNetworkCookie, cookie);
    QFETCH(bool, kept);
    cookie.setSecure(true);
    cookie.setHttpOnly(true);
    iLog->Text();
    {
        SiteCookieFile file(nullptr, iFolder, kNever, nullptr);
        file.Take(Cookie("anchor", "a", 3600));
        file.Take(cookie);
        QVERIFY(file.Flush());
    }
    QFile written(QDir(iFolder).filePath(SiteCookieFile::FileName()));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll().contains(cookie.value()), kept);
    QVERIFY(!iLog->Text().contains(QString::fromUtf8(cookie.value())));

    SiteCookieFile again(nullptr, iFolder, kNever, nullptr);
    const QList<QNetworkCookie> restored = again.Restore();
    QCOMPARE(restored.size(), kept ? 2 : 1);
    if (!kept)
        return;
    const QNetworkCookie& back = restored.at(restored.at(0).name() == "anchor" ? 1 : 0);
    QCOMPARE(back.name(), cookie.name());
    QCOMPARE(back.value(), cookie.value());
    QCOMPARE(back.domain(), cookie.domain());
    QCOMPARE(back.path(), cookie.path());
    QVERIFY(back.isSecure() && back.isHttpOnly());
    QCOMPARE(back.expirationDate().toSecsSinceEpoch(), cookie.expirationDate().toSecsSinceEpoch());
}

// The folder is its owner's alone, also when it was open before; the file
// likewise, also over an earlier file that was not; no temporary file stays.
void tst_SiteCookieFile::privateModes()
{
    QVERIFY(QDir().mkpath(iFolder));
    QVERIFY(QFile::setPermissions(iFolder, QFileDevice::Permissions(0x7055)));
    const QString path = QDir(iFolder).filePath(SiteCookieFile::FileName());
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.close();
    QVERIFY(earlier.setPermissions(QFileDevice::Permissions(0x6044)));

    SiteCookieFile file(nullptr, iFolder, kNever, nullptr);
    QCOMPARE(QFileInfo(iFolder).permissions() & kModeBits, QFileDevice::Permissions(0x7000));
    file.Take(Cookie("consent", "accepted:true", 3600));
    QVERIFY(file.Flush());
    QCOMPARE(QFileInfo(path).permissions() & kModeBits, QFileDevice::Permissions(0x6000));
    QCOMPARE(QDir(iFolder).entryList(QDir::Files | QDir::Hidden), QStringList{SiteCookieFile::FileName()});
    QCOMPARE(Restored(), QStringList{QStringLiteral("consent=accepted:true")});
}

// A burst of changes is one write after the delay; Flush writes at once
// what is pending and nothing when nothing changed; destruction writes too.
void tst_SiteCookieFile::writesAreCoalesced()
{
    const QString path = QDir(iFolder).filePath(SiteCookieFile::FileName());
    {
        SiteCookieFile file(nullptr, iFolder, kNever, nullptr);
        QSignalSpy written(&file, &SiteCookieFile::written);
        for (int i = 0; i < 20; ++i)
            file.Take(Cookie("c" + QByteArray::number(i), "v", 3600));
        QCoreApplication::processEvents();
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(file.Flush());
        QVERIFY(file.Flush());
        QCOMPARE(written.count(), 1);
        QCOMPARE(written.at(0).at(0).toInt(), 20);
        file.Take(Cookie("late", "v", 3600));
    }
    QCOMPARE(Restored().size(), 21);

    SiteCookieFile file(nullptr, iFolder, SiteCookieFile::Timings{0}, nullptr);
    QCOMPARE(file.Restore().size(), 21);
    QSignalSpy written(&file, &SiteCookieFile::written);
    for (int i = 0; i < 20; ++i)
        file.Take(Cookie("d" + QByteArray::number(i), "v", 3600));
    QVERIFY(written.wait(10000));
    QCoreApplication::processEvents();
    QCOMPARE(written.count(), 1);
    QCOMPARE(written.at(0).at(0).toInt(), 41);
}

// The engine renews a cookie as a removal and an addition, in either order;
// a removal of a value no longer kept changes nothing; a lasting cookie the
// site turns into a session cookie goes.
void tst_SiteCookieFile::replacedAndRemoved()
{
    SiteCookieFile file(nullptr, iFolder, kNever, nullptr);
    file.Take(Cookie("consent", "accepted:false", 3600));
    file.Take(Cookie("consent", "accepted:true", 3600));
    file.Drop(Cookie("consent", "accepted:false", 3600));
    file.Take(Cookie("theme", "dark", 3600));
    file.Take(Cookie("pick", "one", 3600));
    file.Take(Cookie("pick", "one", 0));
    QCOMPARE(Described(file.Kept()), QStringList({QStringLiteral("consent=accepted:true"), QStringLiteral("theme=dark")}));
    file.Drop(Cookie("theme", "dark", 3600));
    QVERIFY(file.Flush());
    QCOMPARE(Restored(), QStringList{QStringLiteral("consent=accepted:true")});
}

// Lines that do not read, expired cookies and login cookies planted in the
// file are not restored; a file over the limit is not read.
void tst_SiteCookieFile::damagedFile()
{
    QVERIFY(QDir().mkpath(iFolder));
    QFile planted(QDir(iFolder).filePath(SiteCookieFile::FileName()));
    QVERIFY(planted.open(QIODevice::WriteOnly));
    const QByteArray future = Cookie("x", "y", 3600).toRawForm(QNetworkCookie::Full);
    const QByteArray attributes = future.mid(future.indexOf(';'));
    planted.write("consent=accepted:true" + attributes + "\n\n"
                  "garbage without a name\n"
                  "=nameless" + attributes + "\n"
                  + QByteArray(gUserTokenW) + "=tw-planted" + attributes + "\n"
                  + Cookie("old", "gone", -60).toRawForm(QNetworkCookie::Full) + "\n"
                  "theme=dark" + attributes);
    planted.close();
    QCOMPARE(Restored(), QStringList({QStringLiteral("consent=accepted:true"), QStringLiteral("theme=dark")}));

    QVERIFY(planted.resize(SiteCookieFile::MaxFileBytes() + 1));
    QCOMPARE(Restored(), QStringList());
}

QTEST_GUILESS_MAIN(tst_SiteCookieFile)
#include "tst_SiteCookieFile.moc"
