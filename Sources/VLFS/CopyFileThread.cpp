/*
 * Copies one file into a destination folder and records how it went as one error value. Exec works
 * out the target path and calls Copy, which runs the checks and the chunk loop and reports through
 * targetMade whether it opened the target itself. Exec uses that flag to clear away a failed copy
 * and only then stores the error. HasRoom and the error table serve Copy and GetErrorString and
 * keep no state.
 */
#include "CopyFileThread.h"

#include "CKDir.h"
#include "CKFile.h"
#include "CKFileInfo.h"
#include "IPackageValidator.h"
#include "IProgressReporter.h"
#include "VLFSFileEngine.h"
#include "VLFSFileSystem.h"

#include <QByteArray>

namespace {

struct ErrorText
{
    int error;
    const char* text;
};

// Ended by the pair with an empty text.
const ErrorText kErrorTexts[] = {
    {CopyFileThread::SourceFileMissing, "Source file does not exist"},
    {CopyFileThread::TargetFileExists, "Target file already exists"},
    {CopyFileThread::WriteFailed, "Unable to write all the data."},
    {CopyFileThread::ReadFailed, "Unable to read all the data."},
    {CopyFileThread::InvalidData, "Invalid data."},
    {CopyFileThread::OpenWriteFailed, "Unable to open file for writing."},
    {CopyFileThread::OpenReadFailed, "Unable to open file for reading."},
    {CopyFileThread::NoSpace, "Not enough space available."},
    {CopyFileThread::NoError, ""},
};

// A card-image target must fit in the free bytes of its volume.
bool HasRoom(const QString& target, const QString& destination, qint64 size)
{
    if (!VLFSFileSystem::IsExt3Image(target))
        return true;
    // Compared as unsigned, so a negative size would turn into a huge number and be refused as not
    // fitting.
    return quint64(size) <= VLFSFileEngine(destination).freeBytes();
}

} // namespace

CopyFileThread::CopyFileThread(const QString& source, const QString& destination, IProgressReporter* reporter,
                               IPackageValidator* validator, QObject* parent)
    : CopyFileThread(source, destination, reporter, validator, parent, Timings())
{
}

CopyFileThread::CopyFileThread(const QString& source, const QString& destination, IProgressReporter* reporter,
                               IPackageValidator* validator, QObject* parent, Timings timings)
    : RegisteredThread(parent, QStringLiteral("CopyFileThread"))
    , iSource(source)
    , iDestination(destination)
    , iReporter(reporter)
    , iValidator(validator)
    , iTimings(timings)
{
}

void CopyFileThread::run()
{
    Exec();
}

void CopyFileThread::Exec()
{
    iLastError = NoError;
    const QString target = CKDir(iDestination).filePath(CKFileInfo(iSource).fileName());
    // Stays false when Copy stops at a check, above all at TargetFileExists, so the removal below
    // cannot hit a file that was there before.
    bool targetMade = false;
    const Error error = Copy(target, targetMade);
    // A partial target would pass for a copy.
    if (error != NoError && targetMade)
        CKFile::remove(target);
    // Stored after the clean-up, so an owner that sees an error here no longer finds the partial
    // target being removed.
    iLastError = error;
}

CopyFileThread::Error CopyFileThread::Copy(const QString& target, bool& targetMade)
{
    if (!CKFile::exists(iSource))
        return SourceFileMissing;
    if (CKFile::exists(target))
        return TargetFileExists;

    CKFile source(iSource);
    // Read once and used as the end of the loop: bytes added to the source later are not copied. A
    // size of 0 skips the loop and gives an empty target with NoError.
    const qint64 size = source.size();
    if (!HasRoom(target, iDestination, size))
        return NoSpace;
    if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return OpenReadFailed;
    CKFile copy(target);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return OpenWriteFailed;
    targetMade = true;
    copy.resize(size);

    QByteArray buffer(int(kChunkSize), Qt::Uninitialized);
    qint64 copied = 0;
    int zeroReads = 0;
    Error result = NoError;
    while (copied < size) {
        // A source of 2621440 bytes asks for 1048576, 1048576 and then 524288 when each read is
        // full.
        const qint64 chunk = qMin(size - copied, kChunkSize);
        // A short read shrank the buffer to its count, so it has to grow back before the next read
        // fills it.
        buffer.resize(int(chunk));
        const qint64 count = source.read(buffer.data(), chunk);
        // zeroReads is not reset by a good read. Three empty reads each wait; the fourth in the
        // same copy fails it.
        if (count < 0 || (count == 0 && zeroReads >= kMaxZeroReads)) {
            result = ReadFailed;
            break;
        }
        if (count == 0) {
            msleep(ulong(iTimings.zeroReadWaitMs));
            ++zeroReads;
        } else {
            // The validator sees exactly the bytes that are about to be
            // written, and may not change their number.
            buffer.resize(int(count));
            // The write below takes count bytes from the buffer, so a buffer the validator had
            // shortened would be read past its end.
            if (iValidator && (!iValidator->ValidateChunk(buffer) || buffer.size() != count)) {
                result = InvalidData;
                break;
            }
            if (copy.write(buffer.constData(), count) != count) {
                result = WriteFailed;
                break;
            }
            copied += count;
        }
        if (iReporter)
            iReporter->ReportProgress(copied, size);
    }
    copy.close();
    source.close();
    return result;
}

CopyFileThread::Error CopyFileThread::GetLastError() const
{
    // Exec sets NoError at its start, so NoError means success only once the thread has finished.
    return Error(iLastError.load());
}

QString CopyFileThread::GetErrorString(Error error)
{
    for (const ErrorText& entry : kErrorTexts) {
        // The NoError row ends the search, so a new row has to stand before it to be found.
        if (entry.text[0] == '\0')
            break;
        if (entry.error == error)
            return QString::fromLatin1(entry.text);
    }
    return QString();
}
