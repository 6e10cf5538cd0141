#pragma once
// The folder the file-server tests serve, filled by the test:
//   index.html                 a small page
//   sub/index.html             another small page
//   big/socket-proxy.min.js    3 MiB of numbered lines
//   empty/favicon.ico          0 bytes
//   dir/index.html/            a folder of that name
//   link/ -> ../outside        a link out of the folder
// and next to the folder outside/index.html, which must never be served.
// Every file's modification time is kModified.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class FileServerFolder
{
public:
    static constexpr qint64 kBigSize = 3 * 1024 * 1024;

    FileServerFolder()
    {
        QDir root(iDir.path());
        root.mkpath(QStringLiteral("served/sub"));
        root.mkpath(QStringLiteral("served/big"));
        root.mkpath(QStringLiteral("served/empty"));
        root.mkpath(QStringLiteral("served/dir/index.html"));
        root.mkpath(QStringLiteral("outside"));
        Write(QStringLiteral("served/index.html"), Index());
        Write(QStringLiteral("served/sub/index.html"), QByteArrayLiteral("<html>sub</html>\n"));
        Write(QStringLiteral("served/big/socket-proxy.min.js"), Big());
        Write(QStringLiteral("served/empty/favicon.ico"), QByteArray());
        Write(QStringLiteral("outside/index.html"), QByteArrayLiteral("secret\n"));
        QFile::link(QStringLiteral("../outside"), root.filePath(QStringLiteral("served/link")));
    }

    QString Folder() const { return QDir(iDir.path()).filePath(QStringLiteral("served")); }
    static QByteArray Index() { return QByteArrayLiteral("<html><body>Rovanta Dizidov</body></html>\n"); }
    static QByteArray Big()
    {
        QByteArray data;
        data.reserve(kBigSize);
        for (int line = 0; data.size() < kBigSize; ++line)
            data += QByteArray::number(line).rightJustified(15, '0') + '\n';
        data.truncate(kBigSize);
        return data;
    }
    // 6 Nov 1994 08:49:37 UTC.
    static QDateTime Modified() { return QDateTime(QDate(1994, 11, 6), QTime(8, 49, 37), Qt::UTC); }
    static QByteArray Header(qint64 aLength, const char* aType)
    {
        return "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nCache-Control: no-cache\r\nContent-Length: "
               + QByteArray::number(aLength) + "\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Type: "
               + aType + "\r\n\r\n";
    }

private:
    void Write(const QString& aName, const QByteArray& aData)
    {
        QFile file(QDir(iDir.path()).filePath(aName));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(aData);
        QVERIFY(file.flush());
        QVERIFY(file.setFileTime(Modified(), QFileDevice::FileModificationTime));
    }

    QTemporaryDir iDir;
};
