// The checksum files of a CachedItem and its validation chunk by chunk while
// downloading; resuming a content file left by a program that did not stop
// cleanly.
#include "CachedItem.h"

#include "CacheErrors.h"
#include "ChunkFileCheck.h"
#include "Log.h"
#include "Md5XFile.h"

#include <QFile>
#include <QNetworkReply>

// ---------------------------------------------------------------------------
// Checksum files
// ---------------------------------------------------------------------------

void CachedItem::SetMd5StatusCode(int aStatusCode)
{
    RD_DEBUG(QStringLiteral("new md5 status code %1").arg(aStatusCode));
    // A HEAD answer brings no body, so its code is held at 206 and the checksum file still counts
    // as to be fetched.
    iMd5StatusCode = iIsHead ? 206 : aStatusCode;
    // 200 stands only once the length is known and reached: with 10 of 64 bytes stored it becomes
    // 206, with 64 of 64 it stays 200.
    if (iMd5StatusCode == 200) {
        if (iMd5ContentLength <= 0 || iMd5CacheLength < iMd5ContentLength)
            iMd5StatusCode = 206;
    } else if (!IsOpenCode(iMd5StatusCode)) {
        // Complete here means that nothing more is expected for the checksum file, not that a
        // usable one was received.
        iMd5Complete = true;
    }
    RD_DEBUG(QStringLiteral("Md5 is complete %1, status code %2").arg(QString::number(iMd5Complete)).arg(iMd5StatusCode));
}

void CachedItem::UpdateMd5Percentage()
{
    if (IsOpenCode(iMd5StatusCode)) {
        // A length of zero means it is not known yet; leaving here also keeps the division below
        // from dividing by zero.
        if (iMd5ContentLength == 0) {
            iMd5Complete = false;
            iMd5Percentage = 0;
        } else {
            iMd5Complete = iMd5CacheLength == iMd5ContentLength;
            if (iMd5Complete) {
                iMd5Percentage = 100;
                // The lengths are equal at this point, so SetMd5StatusCode lets the 200 stand
                // unless the request is a HEAD.
                SetMd5StatusCode(200);
            } else {
                // Multiplied before dividing, as the integer division would otherwise give 0 until
                // the end: 48 of 64 bytes give 4800 / 64 = 75.
                iMd5Percentage = int(iMd5CacheLength * 100 / iMd5ContentLength);
            }
        }
    } else {
        iMd5Complete = true;
    }
    RD_DEBUG(QStringLiteral("Md5 complete %1, percentage %2").arg(QString::number(iMd5Complete)).arg(iMd5Percentage));
}

void CachedItem::onMetaDataChangedMd5()
{
    // A signal from a reply that is no longer the item's current one is ignored, so it cannot
    // change the lengths and status of the request now running.
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != iReply)
        return;
    iLastActivity = QDateTime::currentDateTimeUtc();
    iMd5ServerStatusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    RD_INFO(QStringLiteral("Server status code is %1").arg(iMd5ServerStatusCode));
    SetMd5StatusCode(iMd5ServerStatusCode);
    iMd5ContentLength = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    RD_INFO(QStringLiteral("Md5 content length is %1").arg(iMd5ContentLength));
    // Counting starts again at zero with each reply. Both lengths must be set before
    // UpdateMd5Percentage, which derives the completion, percentage and final code from them.
    iMd5CacheLength = 0;
    UpdateMd5Percentage();

    if (!iHost.CheckAvailableFreeDiskSpace()) {
        Cleanup();
        emit freeUpDiskSpace();
        return;
    }
    const QByteArray headers = ResponseText(reply);
    RD_INFO(QStringLiteral("The headers are %1").arg(QString::fromLatin1(headers)));
    // The added CR LF makes the empty line that ends the stored header block, which is where a
    // reader of the stored response stops looking for headers.
    iMd5File = iHost.PrepareCache(reply->url().toString(), headers + "\r\n", iIndex, false);
    // No file is treated like a full disk: the request is cleaned up first, then the signal asks
    // for space.
    if (!iMd5File) {
        Cleanup();
        emit freeUpDiskSpace();
        return;
    }
    RD_INFO(QStringLiteral("Md5 file created for %1").arg(reply->url().toString()));
    RD_INFO(QStringLiteral("Caching... %1").arg(toString()));
}

void CachedItem::onReadMd5()
{
    if (!iMd5File || !iReply)
        return;
    // The return value is what counts as stored, so the length follows the file and not what the
    // network delivered.
    iMd5CacheLength += WriteToCacheFile(iMd5ServerStatusCode, iMd5File, false);
    RD_INFO(QStringLiteral("Md5 cache length is %1").arg(iMd5CacheLength));
    UpdateMd5Percentage();
}

void CachedItem::onMd5RequestFinished()
{
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != iReply)
        return;
    // Takes what is still unread on the reply before the outcome is judged, as the last bytes may
    // not have been announced by a signal of their own.
    onReadMd5();
    if (!iReply)
        return; // a write error stopped the request
    RD_DEBUG(QStringLiteral("MD5 request finished: %1").arg(ActiveURL()));
    // An answer without a usable length header leaves the length at 0. What was received then
    // becomes the length: 0 announced and 32 stored turn into 32 of 32, which UpdateMd5Percentage
    // can take as complete. After an error the length is left alone, so a cut transfer does not
    // pass for a whole one.
    if (iMd5ContentLength < iMd5CacheLength && iMd5StatusCode != 0 && Error() == 0)
        iMd5ContentLength = iMd5CacheLength;
    UpdateMd5Percentage();

    // A cancelled request ends here with its phase unchanged and no follow-up request.
    if (Error() == QNetworkReply::OperationCanceledError) {
        RD_WARNING(QStringLiteral("Request has been aborted %1").arg(Error()));
        Cleanup();
        return;
    }

    const QString url = reply->url().toString();
    // The ".md5x" tests must come before the ".md5" one, because a ".md5x" address contains ".md5"
    // as well. The order of attempts is ".md5x", then ".md5" on a 404, then the content without
    // either.
    if (iMd5StatusCode == 200 && url.contains(QLatin1String(".md5x"))) {
        iMd5XChunks.clear();
        // -1 stands for no chunk table; onReadValidation refuses to store data in that state.
        // ReadMd5XFile sets a real index when the table proves valid.
        iValidatedChunk = -1;
        if (iMd5File) {
            // The file was open for writing and must be closed first, since opening an already
            // open QFile fails.
            iMd5File->close();
            ReadMd5XFile();
        }
        iRequestPhase = Content;
    } else if (iMd5StatusCode == 404 && url.contains(QLatin1String(".md5x"))) {
        RD_DEBUG(QStringLiteral("MD5x file not found, downloading MD5 file"));
        iRequestPhase = ChecksumMd5;
    } else if (iMd5StatusCode == 404 && url.contains(QLatin1String(".md5"))) {
        RD_DEBUG(QStringLiteral("MD5 file not found, downloading content file"));
        iRequestPhase = Content;
    } else if (iMd5StatusCode == 200) {
        RD_DEBUG(QStringLiteral("MD5 file found, reading file"));
        if (iMd5File) {
            iMd5File->close();
            ReadMd5File();
        }
        iRequestPhase = Content;
    } else if (iResumeCount < kMaxResumeCount) {
        RD_DEBUG(QStringLiteral("resuming MD5 request: %1").arg(ActiveURL()));
        // The phase stays as it is, so the request sent below asks for the same checksum file
        // again. With a limit of 4, the fifth failure in a row falls through to the branch below.
        ++iResumeCount;
    } else {
        RD_DEBUG(QStringLiteral("MD5 request failed, status code: %1").arg(iMd5StatusCode));
        // The tries are used up: the checksum status takes over the item's own status, the
        // checksum counts as settled, and the content gets a fresh set of tries.
        iMd5StatusCode = StatusCode();
        iResumeCount = 0;
        iMd5Complete = true;
        iRequestPhase = Content;
    }
    Cleanup();
    // Chunks the content file holds beyond what the status file recorded
    // are checked first (off this thread); the request follows.
    if (StartStoredChunkCheck())
        return;
    // Control returns to onSendRequest after each checksum reply; the phase chosen above decides
    // what it fetches next.
    onSendRequest();
}

// Turns the downloaded table into the state that chunk validation needs, then brings the content
// file in line with it. It ends in one of two ways: the resume point is set here, or iCheckChunks
// is filled and StartStoredChunkCheck must run before the next request.
void CachedItem::ReadMd5XFile()
{
    RD_TRACE(QStringLiteral("Enter."));
    if (!iMd5File || !iMd5File->open(QIODevice::ReadOnly)) {
        RD_ERROR(CacheErrors::kMd5xOpen, ErrorExtras::None(), QStringLiteral("Could not open md5x file."));
        iMd5XActive = false;
        return;
    }
    const QByteArray data = iMd5File->readAll();
    iMd5File->close();

    const Md5XFile::Result result = Md5XFile::Parse(data);
    iFinalMd5 = result.finalMd5;
    // The rows serve the log alone; skipping the loop when logging is off changes nothing in the
    // result.
    if (Log::IsOn(LoggerDefs::Information) || Log::IsOn(LoggerDefs::Trace)) {
        for (const Md5XFile::Row& row : result.rows) {
            RD_INFO(QStringLiteral("list size:%1").arg(row.fieldCount));
            switch (row.kind) {
            case Md5XFile::Row::Option:
                RD_TRACE(QStringLiteral("%1: %2").arg(row.field1.toLower(), row.field2.toLower()));
                if (!row.optionEffect.isEmpty())
                    RD_TRACE(row.optionEffect);
                break;
            case Md5XFile::Row::FinalLine:
                RD_INFO(QStringLiteral("Final file size:%1 Hash %2").arg(row.size).arg(row.field1.toLower()));
                break;
            case Md5XFile::Row::ChunkLine:
                RD_INFO(QStringLiteral("chunk size:%1 Hash %2").arg(row.size).arg(row.field1.toLower()));
                break;
            case Md5XFile::Row::Bad:
                break;
            }
        }
    }

    // Both kinds of bad table end before iMd5XActive is raised and leave no chunks behind, so no
    // content can be measured against a table that does not add up. They differ in the error code
    // that is logged.
    if (result.outcome == Md5XFile::TotalMismatch) {
        RD_ERROR(CacheErrors::kMd5xTotal, ErrorExtras::None(), result.ErrorText(iURL));
        iMd5XChunks.clear();
        return;
    }
    if (!result.IsValid()) {
        RD_ERROR(CacheErrors::kMd5xInvalid, ErrorExtras::None(), result.ErrorText(iURL));
        iMd5XChunks.clear();
        return;
    }

    iMd5XChunks = result.chunks;
    iValidatedChunk = 0;
    iMd5XActive = true;
    RD_INFO(QStringLiteral("Md5x file was read succesfully"));

    // Keep only the whole chunks the content file already holds (no more
    // than the download's own count of bytes), and resume after them.
    const qint64 stored = iStoredLength;
    // Used once: a later read of the table in the same run relies on iCacheLength, which the item
    // has counted itself by then.
    iStoredLength = -1;
    QFile content(iHost.GetContentDataFilePath(iIndex));
    if (content.exists()) {
        const qint64 size = content.size();
        // Reopened after the program ended without a clean stop, the file
        // may hold more than the status file recorded: whole chunks beyond
        // that are checked against their digests before the resume
        // (StartStoredChunkCheck) instead of being cut.
        const bool restored = stored >= 0;
        // Example with chunks of 100 bytes, a file of 350 and a recorded length of 220: known is
        // 220, so two whole chunks are accepted and boundary is 200. The file itself holds three
        // whole chunks, so the third, starting at 200, goes to the check, and the last 50 bytes
        // are cut afterwards.
        const qint64 known = restored ? qMin(size, stored) : qMin(size, iCacheLength);
        qint64 boundary = 0;
        iValidatedChunk = Md5XFile::WholeChunks(iMd5XChunks, known, &boundary);
        qint64 held = boundary;
        const int whole = restored ? Md5XFile::WholeChunks(iMd5XChunks, size, &held) : iValidatedChunk;
        if (whole > iValidatedChunk) {
            iCheckFrom = boundary;
            iCheckChunks = iMd5XChunks.mid(iValidatedChunk, whole - iValidatedChunk);
            RD_INFO(QStringLiteral("Checking %1 chunks the content file holds beyond the %2 bytes stored")
                                        .arg(iCheckChunks.size()).arg(boundary));
            // The file, iCacheLength and iReadableEnd stay untouched until OnStoredChunksChecked
            // knows where the good bytes end.
            return;
        }
        // The limit for readers is lifted only when the file ends exactly at the boundary; if the
        // cut fails, the limit stays as it was.
        if (size != boundary && !content.resize(boundary))
            RD_WARNING(QStringLiteral("Could not cut file '%1' back to %2 bytes").arg(iIndex).arg(boundary));
        else
            iReadableEnd = -1; // checked bytes only
        iCacheLength = iResumeLength = boundary;
        UpdatePercentage();
    }
}

// Returns true when a check was started. The caller must then send no request, since
// OnStoredChunksChecked sends it once the result is in.
bool CachedItem::StartStoredChunkCheck()
{
    if (iCheckChunks.isEmpty())
        return false;
    const QVector<Chunk> chunks = iCheckChunks;
    // Emptied at once, so that the next call does not start the same check again.
    iCheckChunks.clear();
    // Each check gets its own number. A result still queued from check 3 is dropped when check 4
    // has begun.
    const quint64 ticket = ++iCheckTicket;
    // Busy meanwhile: no other request is started for the item.
    iRequestDelayed = true;
    iChunkCheck.reset(new ChunkFileCheck(iHost.GetContentDataFilePath(iIndex), iCheckFrom, chunks,
                                         [this, ticket](int aMatching) {
                                             // The report is made on the check's thread; the
                                             // queued call moves it to the item's thread, where
                                             // the members below may be changed.
                                             QMetaObject::invokeMethod(
                                                 this, [this, ticket, aMatching]() { OnStoredChunksChecked(ticket, aMatching); },
                                                 Qt::QueuedConnection);
                                         }));
    return true;
}

void CachedItem::OnStoredChunksChecked(quint64 aTicket, int aMatching)
{
    if (aTicket != iCheckTicket || !iChunkCheck)
        return; // cancelled meanwhile
    iChunkCheck.reset();
    iRequestDelayed = false;
    // The matching chunks are counted from the first one checked, without gaps. From 200 with two
    // matches of 100 bytes the boundary becomes 400 and iValidatedChunk goes from 2 to 4. The sum
    // must come first, as it indexes with the old iValidatedChunk.
    qint64 boundary = iCheckFrom;
    for (int i = 0; i < aMatching; ++i)
        boundary += iMd5XChunks.at(iValidatedChunk + i).first;
    iValidatedChunk += aMatching;
    QFile content(iHost.GetContentDataFilePath(iIndex));
    if (content.exists() && content.size() != boundary && !content.resize(boundary))
        RD_WARNING_AS("CachedItem::ReadMd5XFile", QStringLiteral("Could not cut file '%1' back to %2 bytes").arg(iIndex).arg(boundary));
    else
        iReadableEnd = -1; // checked bytes only
    RD_INFO_AS("CachedItem::ReadMd5XFile", QStringLiteral("Kept %1 more chunks, resuming at %2 bytes").arg(aMatching).arg(boundary));
    iCacheLength = iResumeLength = boundary;
    if (boundary > 0) {
        // Bytes are kept: the download resumes with a range, also when the
        // status file had nothing on it yet.
        if (ContentLength() == 0) {
            // The chunk table covers the whole content, so the sum of its sizes can stand in for a
            // length that no reply has given yet. It must be set before UpdatePercentage runs.
            qint64 total = 0;
            for (const Chunk& chunk : qAsConst(iMd5XChunks))
                total += chunk.first;
            iContentLength = total;
        }
        if (StatusCode() == 0)
            iStatusCode = 206;
    }
    UpdatePercentage();
    onSendRequest();
}

void CachedItem::SetStoredLength(qint64 aLength)
{
    // Zero is a recorded length too: no chunk is then accepted unchecked, and all whole chunks in
    // the file go to the check. A negative value means nothing was recorded.
    iStoredLength = aLength;
}

void CachedItem::SetUncheckedBeyond(qint64 aLength)
{
    iReadableEnd = aLength;
}

qint64 CachedItem::ReadableLength(qint64 aFileSize) const
{
    // Loaded once, so that the test and the minimum use the same value even if the main thread
    // moves the limit in between. For a file of 350 bytes a limit of 300 gives 300, and -1 gives
    // 350.
    const qint64 end = iReadableEnd.load();
    return end < 0 ? aFileSize : qMin(aFileSize, end);
}

qint64 CachedItem::CheckedLength() const
{
    const qint64 end = iReadableEnd.load();
    // iCacheLength also counts bytes of chunks not yet checked, so it is capped at the limit to
    // keep them out of the status file.
    return end < 0 ? iCacheLength : qMin(iCacheLength, end);
}

void CachedItem::CutUncheckedTail()
{
    // Bytes a program that ended mid-chunk left beyond the checked ones,
    // and that no ".md5x" check has kept: the download goes on from the
    // checked end.
    const qint64 end = iReadableEnd.load();
    // While the pipeline is active the limit marks its running work and not a leftover, and
    // cutting there would remove bytes it has just written.
    if (end < 0 || (iChunks && iChunks->Active()))
        return;
    QFile content(iHost.GetContentDataFilePath(iIndex));
    if (content.exists() && content.size() > end && !content.resize(end)) {
        RD_WARNING_AS("CachedItem::onSendRequest", QStringLiteral("Could not cut file '%1' back to %2 bytes").arg(iIndex).arg(end));
        return;
    }
    iReadableEnd = -1;
    // The count is only ever lowered here. A count already below the limit is kept.
    if (iCacheLength > end) {
        iCacheLength = iResumeLength = end;
        UpdatePercentage();
    }
}

void CachedItem::BeginCheckedWrites()
{
    // From here on the bytes of the chunk under way are written beyond the
    // checked ones. Readers are kept out while the limit is set, so that
    // none has looked at the item before and opens the file after.
    const qint64 size = iContentFile->size();
    iHost.ExcludeReaders([this, size]() { iReadableEnd = size; });
    Chunks().Start(iContentFile->handle(), size);
}

ChunkPipeline& CachedItem::Chunks()
{
    if (!iChunks)
        iChunks = std::make_unique<ChunkPipeline>(this, [this]() { OnChunkDigest(); }, [this]() { OnChunkWritten(); });
    return *iChunks;
}

void CachedItem::PublishChecked()
{
    // The limit moves before progress is stored, because CheckedLength, the value meant for the
    // status file, depends on it.
    iReadableEnd = iChunks->CheckedEnd();
    iHost.StoreProgress(); // whole checked chunks have landed
}

bool CachedItem::ReadMd5File()
{
    RD_TRACE(QStringLiteral("Enter."));
    if (!iMd5File || !iMd5File->open(QIODevice::ReadOnly)) {
        RD_WARNING(QStringLiteral("Could not open md5 file."));
        return false;
    }
    // Lower case, so that the digest has one form for later comparisons.
    const QByteArray line = iMd5File->readLine(33).toLower();
    RD_INFO(QStringLiteral("data read %1").arg(QString::fromLatin1(line)));
    iMd5File->close();
    const QByteArray digest = Md5XFile::DigestFromFirstLine(line);
    // An MD5 digest is 16 bytes, written as 32 hex digits. Anything shorter or not a digest is
    // refused, and iFinalMd5 keeps its former value.
    if (line.size() != 32 || digest.isEmpty())
        return false;
    iFinalMd5 = digest;
    RD_INFO(QStringLiteral("Final Md5 hash is %1").arg(QString::fromLatin1(iFinalMd5)));
    return true;
}

void CachedItem::SetMd5Validated(bool aValidated, const QByteArray& aComputedMd5Hex)
{
    iComputedMd5Hex = aComputedMd5Hex;
    RD_INFO(QStringLiteral("Computed hash %1 validate %2").arg(QString::fromLatin1(aComputedMd5Hex), QString::number(aValidated)));
    // A failed validation takes the item back to the ".md5x" phase, so the checksum is fetched
    // anew before the content.
    if (!aValidated)
        ResetForNewDownload();
    RD_DEBUG(QStringLiteral("Is MD5 validated %1").arg(QString::number(iMd5Validated)));
    iMd5Validated = aValidated;
}

// Puts the counts and the phase back to those of an item not yet downloaded. The content file and
// the chunk table are not touched here; the table is replaced when the next ".md5x" file arrives.
void CachedItem::ResetForNewDownload()
{
    SetComplete(false);
    iPercentage = 0;
    iMd5XActive = false;
    iMd5XStored = false;
    iMd5Percentage = 0;
    iRequestPhase = ChecksumMd5x;
    iResumeLength = 0;
    iCacheLength = 0;
    iContentLength = 0;
    iMd5CacheLength = 0;
    iMd5ContentLength = 0;
    // A status other than 200 is kept, together with the checksum status.
    if (StatusCode() == 200) {
        iStatusCode = 0;
        iMd5StatusCode = 0;
    }
    RD_INFO_AS("CachedItem::SetMd5Validated", QStringLiteral("cache reset to Md5x"));
    ++iRestartCount;
}

void CachedItem::SetMd5Information(bool aIsMd5x, long long aMd5ContentLength, long long aMd5CacheLength,
                                   int aMd5StatusCode, bool aValidated, const QByteArray& aComputedMd5Hex)
{
    // Makes Md5XValidation() true for an item whose chunk table is not loaded; iMd5XActive is
    // raised separately, by ReadMd5XFile.
    iMd5XStored = aIsMd5x;
    iComputedMd5Hex = aComputedMd5Hex;
    iMd5ContentLength = aMd5ContentLength;
    iMd5CacheLength = aMd5CacheLength;
    iMd5Percentage = aMd5ContentLength == 0 ? 0 : int(aMd5CacheLength * 100 / aMd5ContentLength);
    // Taken as given, without the length test of SetMd5StatusCode, and iMd5Complete is not
    // updated.
    iMd5StatusCode = aMd5StatusCode;
    RD_DEBUG(QStringLiteral("Is MD5 validated %1").arg(QString::number(iMd5Validated)));
    iMd5Validated = aValidated;
}

// ---------------------------------------------------------------------------
// Chunk validation while downloading
// ---------------------------------------------------------------------------

void CachedItem::onReadValidation()
{
    if (iReply && !iContentFile) {
        iReply->skip(iReply->bytesAvailable()); // a body that is not stored
        return;
    }
    // A waiting iAfterWrites means that a chunk has failed and the request will be stopped, so
    // what still arrives is left on the reply.
    if (!iContentFile || !iReply || iAfterWrites)
        return;
    const qint64 available = iReply->bytesAvailable();
    RD_DEBUG(QStringLiteral("bytes available %1").arg(available));
    // Without a table entry the bytes could never be checked, so the download stops instead of
    // storing them. With nothing to read the question is left open.
    if (available > 0 && (iMd5XChunks.isEmpty() || iValidatedChunk >= iMd5XChunks.size() || iValidatedChunk < 0)) {
        RD_WARNING(QStringLiteral("no chunk information available terminating download "));
        iErrorText = QStringLiteral("Item does not have the required validation data");
        StopCaching();
        emit finished();
        return;
    }
    iLastActivity = QDateTime::currentDateTimeUtc();
    if (available == 0)
        return;

    qint64 remaining = available;
    qint64 consumed = 0;
    ChunkPipeline& chunks = Chunks();
    // What was read goes to the writer when this round ends, however it ends.
    struct FlushAtEnd
    {
        ChunkPipeline& pipeline;
        ~FlushAtEnd() { pipeline.Flush(); }
    } flush{chunks};
    try {
        // Each read goes into the chunk it belongs to and never past its
        // end; whole chunks wait for their digests while the next ones
        // arrive. What is held in memory stays bounded (ChunkPipeline); the
        // rest waits on the reply.
        while (remaining > 0 && iReply) {
            // The body of an error answer is read and thrown away, so that it does not end up in
            // the content file or in a chunk's digest.
            if (iServerStatusCode != 200 && iServerStatusCode != 206) {
                if (iReadBuffer.size() != kReadSize)
                    iReadBuffer.resize(kReadSize);
                const qint64 read = iReply->read(iReadBuffer.data(), qMin<qint64>(remaining, kReadSize));
                if (read <= 0)
                    return;
                remaining -= read; // not stored, not counted
                continue;
            }
            // The chunk to fill next lies after those already validated and those read in full but
            // still waiting for their digest: with 5 validated and 2 waiting it is index 7.
            const int index = iValidatedChunk + chunks.PendingChunks();
            if (index < 0 || index >= iMd5XChunks.size()) {
                if (chunks.DigestPending())
                    return; // after the last chunk: told once it is checked
                RD_WARNING(QStringLiteral("no chunk information available terminating download "));
                iErrorText = QStringLiteral("Item does not have the required validation data");
                StopCaching();
                emit finished();
                return;
            }
            const qint64 chunkSize = iMd5XChunks.at(index).first;
            // Without room the method just returns. OnChunkDigest and OnChunkWritten call it again
            // when the pipeline has moved on, and the unread bytes stay on the reply until then.
            const qint64 room = chunks.Room(chunkSize);
            if (room <= 0)
                return;
            const qint64 read = chunks.Read(iReply, qMin(qMin<qint64>(remaining, kReadSize), room));
            if (read <= 0)
                return;
            consumed = read;
            remaining -= read;
            // Counted on arrival, before validation; a failed chunk or write sets the count back
            // to the checked end.
            iCacheLength += read;
            UpdatePercentage();
            // Equality is enough, because a read is limited to the room left in the chunk and so
            // cannot step over its end.
            if (chunks.ChunkSize() == chunkSize)
                chunks.RequestDigest();
        }
    } catch (const std::exception&) {
        RD_ERROR(CacheErrors::kReadValidation, ErrorExtras::None(),
                 QStringLiteral("onReadvalidation has thrown a exception, url %1, bytes available %2, consume length %3")
                     .arg(iURL).arg(remaining).arg(consumed));
        StopCaching();
        // 5 is past the limit of 4, which FailChunk and the checksum requests treat as having no
        // tries left.
        iResumeCount = kMaxResumeCount + 1;
        emit finished();
    }
}

void CachedItem::OnChunkDigest()
{
    // The digest of the first whole chunk is known, perhaps of later ones too.
    while (iReply && iChunks->DigestReady()) {
        // False means that the chunk failed or the request was stopped. Later digests are then
        // left alone, since chunks are accepted strictly in order.
        if (!ValidateChunk(0, iReply->bytesAvailable(), nullptr))
            return;
    }
    if (!iReply)
        return; // stopped meanwhile
    // Go on with what waited on the reply.
    onReadValidation();
    // This digest may have been the last thing a finished reply was waiting for.
    FinishWhenSettled();
}

void CachedItem::OnChunkWritten()
{
    if (!iChunks->Active())
        return; // told before a stop
    const ChunkPipeline::Written written = iChunks->TakeWritten();
    if (written.any)
        iLastActivity = QDateTime::currentDateTimeUtc();
    if (written.error != 0) {
        RD_WARNING_AS("CachedItem::ValidateChunk", QStringLiteral("Write error: '%1' to file '%2'").arg(qt_error_string(written.error)).arg(iIndex));
        // Only the chunks checked and written before the failed write stay;
        // count them before the stop recomputes the percentage.
        iValidatedChunk -= written.lost;
        iCacheLength = iResumeLength = iChunks->CheckedEnd();
        iChunks->ResetFileDigest();
        StopCaching();
        // Partial content: the status leaves the item unfinished, with its resume point at the
        // checked end.
        iStatusCode = 206;
        emit cacheWriteError();
        return;
    }
    if (written.advanced)
        PublishChecked();
    if (iChunks->Writes() == 0 && iAfterWrites) {
        // Moved out and cleared first, so that the member is already empty when FailChunk runs and
        // the function lives until its call returns.
        const std::function<void()> after = std::move(iAfterWrites);
        iAfterWrites = nullptr;
        after();
        return;
    }
    // Go on with what waited for room.
    onReadValidation();
    FinishWhenSettled();
}

void CachedItem::FinishWhenSettled()
{
    // The reply finished while a chunk was checked or stored, or before
    // all of it could be read.
    if (iReply && iFinishPending && !iChunks->Busy() && iReply->bytesAvailable() == 0) {
        // Cleared before the call, so that the request is ended once.
        iFinishPending = false;
        EndRequest();
    }
}

// Judges the oldest chunk waiting for its digest. A match advances to the next chunk; a mismatch
// fails the request, at once or after the pending writes. False is returned for a mismatch and
// also when the item has been stopped, so callers must not go on after it.
bool CachedItem::ValidateChunk(long long aCarry, long long aUnread, const char* aCarriedData)
{
    if (iValidatedChunk < 0 || iValidatedChunk >= iMd5XChunks.size())
        return false;
    const Chunk chunk = iMd5XChunks.at(iValidatedChunk);
    ChunkPipeline& chunks = Chunks();
    const QByteArray computed = chunks.Digest();
    if (Log::IsOn(LoggerDefs::Information)) {
        const char* const function = "CachedItem::ValidateChunk";
        Log::Information(function, QStringLiteral("CHUNK NUMBER IS %1").arg(iValidatedChunk));
        Log::Information(function, QStringLiteral("Calculated MD5 value is %1").arg(QString::fromLatin1(computed)));
        // The chunk's bytes are hashed once, as they arrive; this line
        // repeats that digest.
        Log::Information(function, QStringLiteral("Calculated MD5 hash with byte array is %1")
                                             .arg(QString::fromLatin1(computed)));
        Log::Information(function, QStringLiteral("Given Chunk Size = %1").arg(chunk.first));
        Log::Information(function, QStringLiteral("Chunk Size read so far = %1").arg(chunks.PendingChunkSize()));
    }

    // An empty digest counts as a mismatch, so a chunk without a computed value is not accepted.
    if (!computed.isEmpty() && computed == chunk.second) {
        RD_INFO(QStringLiteral("Will validate %1 bytes, expecting: %2, leftover %3, bytes available %4")
                                     .arg(chunks.PendingChunkSize()).arg(chunk.first).arg(aCarry).arg(aUnread));
        RD_INFO(QStringLiteral("DONE: md5 matched: %1, file index: %2, chunk: %3 of %4, url: %5")
                                     .arg(QString::fromLatin1(chunk.second)).arg(iIndex).arg(iValidatedChunk)
                                     .arg(iMd5XChunks.size()).arg(iURL));
        if (!iContentFile || iContentFile->handle() < 0)
            return false; // stopped meanwhile
        iChunkValidationFailed = false;
        // Its bytes are in the content file or on their way there; it counts
        // as stored once they are all written (OnChunkWritten).
        const bool stored = chunks.ChunkMatched();
        // Leftover bytes belong to the next chunk. OnChunkDigest passes none, because
        // onReadValidation does not read past a chunk's end.
        if (aCarry > 0 && aCarriedData) {
            RD_INFO(QStringLiteral("Passing %1 btyes to next chunk for validation").arg(aCarry));
            chunks.Carry(QByteArray(aCarriedData, int(aCarry)));
            RD_INFO(QStringLiteral("Leftover size added is %1").arg(chunks.ChunkSize()));
        }
        // Advanced before publishing, so that ValidatedChunk() already includes this chunk while
        // progress is stored.
        ++iValidatedChunk;
        if (stored)
            PublishChecked();
        return true;
    }

    // Built before Drop, as it reports the size the pipeline holds for the failed chunk.
    const QString message = QStringLiteral("Chunk validation failed: file index: %1, chunk: %2, md5 computed: %3, md5 given: %4, url: %5, md5 size computed %6, md5 size given %7")
                                .arg(iIndex).arg(iValidatedChunk).arg(QString::fromLatin1(computed), QString::fromLatin1(chunk.second), iURL)
                                .arg(chunks.PendingChunkSize()).arg(chunk.first);
    chunks.Drop();
    if (chunks.Writes() > 0) {
        // The chunks validated before this one are kept: nothing more is
        // read, and the request fails once they are stored.
        iAfterWrites = [this, message]() { FailChunk(message); };
        return false;
    }
    FailChunk(message);
    return false;
}

// Ends the request after a digest mismatch. The chunks already checked are kept as the resume
// point, and the checksum phase starts over.
void CachedItem::FailChunk(const QString& aMessage)
{
    // The failure becomes final, as status 500, only when the tries are used up and reporting is
    // allowed; otherwise it is a warning and the item stays resumable.
    if (iResumeCount > kMaxResumeCount && iReportError) {
        RD_ERROR_AS("CachedItem::ValidateChunk", CacheErrors::kNoValidationFile, ErrorExtras::First(500), aMessage);
        iStatusCode = 500;
        SetComplete(true);
        iInCache = true;
    } else {
        RD_WARNING_AS("CachedItem::ValidateChunk", aMessage);
    }
    iErrorText = aMessage;
    // The resume point is the checked end while the pipeline runs, else the size of the open file,
    // else the last known resume length. It is read before StopCaching, which ends the request
    // these values come from.
    const qint64 stored = iChunks && iChunks->Active() ? iChunks->CheckedEnd() : iContentFile ? iContentFile->size() : iResumeLength;
    iCacheLength = iResumeLength = stored;
    StopCaching();
    iChunkValidationFailed = true;
    if (iChunks) {
        iChunks->Drop();
        iChunks->ResetFileDigest();
    }
    // The table itself may be what is out of date, so it is dropped and fetched again before any
    // more content.
    iRequestPhase = ChecksumMd5x;
    iMd5XActive = false;
    iMd5XChunks.clear();
    // Keeps the final 500 set above; any other status becomes 206, so that the download can go on
    // from the stored bytes.
    if (StatusCode() != 500)
        iStatusCode = 206;
    emit finished();
}
