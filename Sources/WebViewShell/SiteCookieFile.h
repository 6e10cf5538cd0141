#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QNetworkCookie>
#include <QObject>
#include <QString>

class QTimer;
class QWebEngineCookieStore;

// The web profile's lasting site cookies across restarts. The profile keeps
// cookies in the engine's memory only (its own database would hold the login
// cookies in the clear), so the site's other cookies, its consent cookie
// among them, are kept here instead:
// - kept: cookies with an expiry that has not passed and whose name is none
//   of the four login cookies (WebEngineCookieStore::IsLoginCookie); session
//   cookies and the login cookies never reach the file, the login cookies
//   live in the keychain only;
// - the file FileName() in the given folder (the profile's storage folder):
//   one cookie a line in the Set-Cookie syntax, the folder mode 0700, the
//   file 0600, written whole with QSaveFile. A change is written once the
//   write delay has passed since the first unwritten change (changes in
//   between go with it), and at once by Flush() and on destruction;
// - Restore() reads the file, keeps its cookies and hands them to the
//   engine's store (call it before the first change: a write puts into the
//   file what this object keeps, nothing else). A host-only cookie (domain
//   without a leading dot) stays host-only, a secure one is set for https.
//   Lines that do not read, expired cookies and login cookies in the file
//   are not restored; a file over MaxFileBytes() is not read at all.
// The engine's additions and removals reach Take and Drop (connected to the
// store's signals; a null store connects nothing, for tests). A removal
// drops the kept cookie only when it is the same cookie (name, domain, path
// and value). Log lines give counts, never names' values. GUI thread only.
class SiteCookieFile : public QObject
{
    Q_OBJECT

public:
    struct Timings
    {
        int writeDelayMs = 2000; // coalesces the engine's bursts of changes
    };

    SiteCookieFile(QWebEngineCookieStore* aStore, const QString& aFolder, const Timings& aTimings,
                   QObject* aParent);
    ~SiteCookieFile() override;

    static QString FileName();
    static qint64 MaxFileBytes();
    // Whether a cookie is kept at the time given.
    static bool IsKept(const QNetworkCookie& aCookie, const QDateTime& aNow);

    // The file's path; empty without a folder (then nothing is kept).
    QString FilePath() const;
    // Reads the file, hands its cookies to the store and returns them.
    QList<QNetworkCookie> Restore();
    // Writes the kept cookies now when something changed since the last
    // write. False when the write failed (the change stays pending).
    bool Flush();
    // The cookies that the next write puts into the file.
    QList<QNetworkCookie> Kept() const;

    void Take(const QNetworkCookie& aCookie);
    void Drop(const QNetworkCookie& aCookie);

signals:
    // A write committed the file with this many cookies.
    void written(int aCookies);

private:
    static QByteArray Key(const QNetworkCookie& aCookie);
    void Changed();
    bool Write();

    QWebEngineCookieStore* iStore;
    QString iFolder;
    Timings iTimings;
    QTimer* iWriteTimer;
    QMap<QByteArray, QNetworkCookie> iCookies;
    bool iDirty;
};
