#include "FileDownLoader.h"

#include "DownloadPolicy.h"
#include "FileUtilities.h"
#include "Log.h"
#include "NetLog.h"
#include "NetworkAccessManager.h"
#include "SystemConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#include <cstdio>
#include <unistd.h>

namespace
{
const char* const kPartSuffix = ".part";
}

FileDownLoader::FileDownLoader(NetworkAccessManager* aManager, const QString& aLocale, const QString& aUrl,
                               const QString& aTargetPath, const QString& aPreviousLastModified, QObject* aParent)
    : ServerRequest(aParent)
    , iManager(aManager)
    , iLocale(aLocale)
    , iFileUrl(aUrl)
    , iPreviousLastModified(aPreviousLastModified)
{
    if (!aTargetPath.isEmpty())
        iTarget.setFileName(aTargetPath);
    iTargetGiven = !aTargetPath.isEmpty();
    // The body goes to the file after every read notice: read it in large
    // pieces and set no memory aside for the whole file.
    SetStreamChunk(kReadBufferSize);
    // Connected first, so the file is in place before any user hears done().
    connect(this, &ServerRequest::done, this, &FileDownLoader::onDone);
}

FileDownLoader::~FileDownLoader()
{
    if (iFinished)
        return;
    // Given up before its end: the answer is not read on, its part goes.
    if (Reply())
        Abort();
    RemovePartialFile();
}

QString FileDownLoader::FileName() const
{
    return iTarget.fileName();
}

QString FileDownLoader::PartFileName() const
{
    return iPart.fileName();
}

QString FileDownLoader::UrlFileName() const
{
    // The last segment as it stands in the URL, then decoded: an encoded
    // "/" stays inside the name (and makes it one that is not written).
    const QString encodedPath = QUrl(iFileUrl).path(QUrl::FullyEncoded);
    QString name = QUrl::fromPercentEncoding(encodedPath.mid(encodedPath.lastIndexOf(QLatin1Char('/')) + 1).toLatin1());
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot < 0 ? QString() : name.mid(dot + 1);
    const int underscore = name.indexOf(QLatin1Char('_'));
    if (!name.contains(iLocale) && underscore >= 0)
        name = QStringLiteral("%1_%2.%3").arg(name.left(underscore), iLocale, suffix);
    return name;
}

QString FileDownLoader::TargetFileName() const
{
    if (!iTarget.fileName().isEmpty())
        return iTarget.fileName();
    QString folder = SystemConfig::GetUserDataPath();
    if (!folder.endsWith(QDir::separator()))
        folder += QDir::separator();
    return folder + UrlFileName();
}

bool FileDownLoader::MayWriteTarget(QString* aWhy) const
{
    if (iTargetGiven)
        return DownloadPolicy::MayWritePath(iTarget.fileName(), aWhy);
    return DownloadPolicy::MayWrite(SystemConfig::GetUserDataPath(), UrlFileName(), aWhy);
}

QString FileDownLoader::LocaleFilename()
{
    if (!iTarget.fileName().isEmpty())
        return iTarget.fileName();
    const QString name = TargetFileName();
    RD_DEBUG(QStringLiteral("Filename is %1").arg(name));
    iTarget.setFileName(name);
    return name;
}

void FileDownLoader::SendRequestForFileDownload()
{
    RD_DEBUG(QStringLiteral("Last modified date is %1").arg(iPreviousLastModified));
    const QUrl url(iFileUrl);
    if (!DownloadPolicy::IsFetchable(url)) {
        RD_WARNING(QStringLiteral("%1 is no http or https address: not requested").arg(NetLog::Url(iFileUrl)));
        QMetaObject::invokeMethod(this, "onRefused", Qt::QueuedConnection);
        return;
    }
    if (!iPreviousLastModified.isEmpty()) {
        // The date belongs to the copy held: without that copy a 304 would
        // leave no file at all.
        const QString copy = TargetFileName();
        if (QFileInfo(copy).isFile())
            SetLastModified(iPreviousLastModified);
        else
            RD_DEBUG(QStringLiteral("no copy at %1: the date is not sent").arg(copy));
    }
    SendRequest(iManager, url, "application/octet-stream", "get", QByteArray(), true);
}

void FileDownLoader::onRefused()
{
    SetError(QNetworkReply::ProtocolUnknownError, QStringLiteral("Only http and https addresses are downloaded"));
    emit done();
}

bool FileDownLoader::OpenPart()
{
    const QString target = LocaleFilename();
    QString why;
    if (!MayWriteTarget(&why)) {
        RD_WARNING(QStringLiteral("%1: %2 is not stored").arg(why, NetLog::Url(iFileUrl)));
        return false;
    }
    iPart.setFileName(target + QLatin1String(kPartSuffix));
    if (iPart.exists())
        iPart.remove();
    if (!iPart.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        RD_WARNING(QStringLiteral("cannot open %1: %2").arg(iPart.fileName(), iPart.errorString()));
        return false;
    }
    return true;
}

void FileDownLoader::onMetaDataChanged()
{
    QPointer<FileDownLoader> self(this);
    QNetworkReply* answer = Reply();
    ServerRequest::onMetaDataChanged();
    // A 304 (done() has come), a followed redirect (a new answer is on its
    // way) or the end of the redirects: no file for these headers.
    if (!self || StatusCode() == 304 || !Reply() || Reply() != answer)
        return;
    if (iHeadersSeen) {
        // The same answer's headers again (the network layer may repeat
        // them at its end): the verdict on the file stands.
        if (iWriteFailed)
            SetStatusCode(406);
        return;
    }
    iHeadersSeen = true;
    if (!OpenPart()) {
        iWriteFailed = true;
        SetStatusCode(406);
    }
}

void FileDownLoader::onReadyRead()
{
    QPointer<FileDownLoader> self(this);
    // One piece at a time, each written before the next is read, so that
    // no more than one piece of the file is held here.
    do {
        ServerRequest::onReadyRead();
        if (!self)
            return;
        if (iPart.isOpen() && !Body().isEmpty() && iPart.write(Body()) != Body().size()) {
            RD_WARNING(QStringLiteral("cannot write %1: %2").arg(iPart.fileName(), iPart.errorString()));
            iPart.close();
            iPart.remove();
            iWriteFailed = true;
            SetStatusCode(406);
        }
        const bool more = !Body().isEmpty();
        ClearBody();
        if (!more)
            break;
    } while (Reply() && Reply()->bytesAvailable() > 0);
}

void FileDownLoader::onRequestFinished()
{
    if (StatusCode() != 304) {
        RD_DEBUG(QStringLiteral("File name %1").arg(iTarget.fileName()));
        if (Reply() && Reply()->bytesAvailable() > 0) {
            QPointer<FileDownLoader> self(this);
            onReadyRead();
            if (!self)
                return;
        }
    }
    iAnswerEnded = true;
    ServerRequest::onRequestFinished();
}

void FileDownLoader::onDone()
{
    Finish();
}

void FileDownLoader::Finish()
{
    if (iFinished)
        return;
    iFinished = true;
    RD_DEBUG(QStringLiteral("error code %1").arg(ErrorCode()));

    bool written = false;
    if (iPart.isOpen()) {
        const bool flushed = iPart.flush() && ::fsync(iPart.handle()) == 0;
        iPart.close();
        if (!flushed && !iWriteFailed) {
            RD_WARNING(QStringLiteral("cannot write %1").arg(iPart.fileName()));
            iWriteFailed = true;
            SetStatusCode(406);
        }
        if (ErrorCode() == 0 && StatusCode() == 200 && !iWriteFailed) {
            const QString target = iTarget.fileName();
            if (QFileInfo::exists(target) && !QFileInfo(target).isWritable()) {
                RD_DEBUG(QStringLiteral("Setting file %1 read/write ").arg(target));
                FileUtilities::SetReadOnlyFlag(target, false);
            }
            written = std::rename(QFile::encodeName(iPart.fileName()).constData(),
                                  QFile::encodeName(target).constData())
                == 0;
            if (!written) {
                RD_WARNING(QStringLiteral("cannot replace %1").arg(target));
                SetStatusCode(406);
            }
        }
    }
    if (!written && !iPart.fileName().isEmpty() && QFile::exists(iPart.fileName()))
        QFile::remove(iPart.fileName());

    // A failed answer leaves no copy: the date stored for it would be wrong.
    const QString target = iTarget.fileName();
    if (iAnswerEnded && ErrorCode() != 0 && !target.isEmpty() && MayWriteTarget() && QFile::exists(target)) {
        QFile::remove(target);
    }
}

void FileDownLoader::RemovePartialFile()
{
    if (iPart.isOpen())
        iPart.close();
    if (!iPart.fileName().isEmpty() && QFile::exists(iPart.fileName()))
        QFile::remove(iPart.fileName());
}
