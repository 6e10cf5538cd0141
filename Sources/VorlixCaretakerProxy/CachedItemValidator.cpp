/*
 * Compares a file's MD5 with a recorded digest in small slices, so that the caller can stop in
 * between. The first ExecuteStep opens the files and reads the digest, later ones hash one buffer
 * each, and the last compares. iState guards this order, and iHash carries the running digest from
 * step to step.
 */
#include "CachedItemValidator.h"

#include "Log.h"

#include <QFile>

CachedItemValidator::CachedItemValidator(const QString& aFileName, const QString& aMd5FileName,
                                         quint64 aStepSize, QObject* aParent)
    : QObject(aParent)
    , iFileName(aFileName)
    , iMd5FileName(aMd5FileName)
    , iStepSize(aStepSize ? aStepSize : 10240)
    , iHash(QCryptographicHash::Md5)
{
    RD_TRACE(QStringLiteral("Enter."));
}

CachedItemValidator::~CachedItemValidator()
{
    RD_TRACE(QStringLiteral("Enter."));
    // Non-null only while a validation is unfinished; the file object has no parent that would
    // delete it.
    delete iFile;
}

bool CachedItemValidator::ExecuteStep()
{
    switch (iState) {
    case 0:
        PrepareValidation();
        iState = iError != NoError ? 2 : 1;
        break;
    case 1:
        if (ValidateStep() || iError != NoError)
            iState = 2;
        break;
    default:
        break;
    }
    return iState == 2;
}

void CachedItemValidator::PrepareValidation()
{
    RD_TRACE(QStringLiteral("Enter."));
    if (!QFile::exists(iFileName) || !QFile::exists(iMd5FileName)) {
        iError = FileMissing;
        return;
    }
    iError = NoError;
    if (!ReadMd5File())
        return;
    iBuffer.resize(int(iStepSize));
    iFile = new QFile(iFileName);
    if (!iFile->open(QIODevice::ReadOnly)) {
        iError = ContentUnreadable;
        delete iFile;
        iFile = nullptr;
    }
}

bool CachedItemValidator::ReadMd5File()
{
    RD_TRACE(QStringLiteral("Enter."));
    iError = NoError;
    QFile file(iMd5FileName);
    if (!file.open(QIODevice::ReadOnly)) {
        iError = ChecksumUnreadable;
        return false;
    }
    const QByteArray text = file.readLine(33).toLower();
    file.close();
    // fromHex skips characters that are not hex digits, so text containing one does not survive
    // the round trip. toHex gives lower case, hence the toLower above.
    if (text.size() != 32 || QByteArray::fromHex(text).toHex() != text) {
        iError = ChecksumInvalid;
        return false;
    }
    iOriginalMd5Hex = text;
    return true;
}

bool CachedItemValidator::ValidateStep()
{
    // With the default step of 10240, a file of 25000 bytes takes reads of 10240, 10240 and 4520,
    // then a fourth call to compare.
    if (iFile && !iFile->atEnd()) {
        const qint64 read = iFile->read(iBuffer.data(), iBuffer.size());
        if (read > 0) {
            iHash.addData(iBuffer.constData(), int(read));
            return false;
        }
    }
    if (iFile) {
        iFile->close();
        delete iFile;
        iFile = nullptr;
    }
    const QByteArray digest = iHash.result().toHex();
    if (digest == iOriginalMd5Hex)
        iValid = true;
    else
        iError = DigestMismatch;
    return true;
}

void CachedItemValidator::Stop()
{
    RD_TRACE(QStringLiteral("Enter."));
    if (iState != 1)
        return;
    iState = 2;
    iValid = false;
    iError = Stopped;
    if (iFile) {
        iFile->close();
        delete iFile;
        iFile = nullptr;
    }
}

QByteArray CachedItemValidator::ComputedMd5Hex() const
{
    // In any other state the hash covers only part of the file, or nothing.
    if (iValid || iError == DigestMismatch)
        return iHash.result().toHex();
    return QByteArray();
}
