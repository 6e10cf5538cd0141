#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QObject>
#include <QString>

class QFile;

// Step-wise check of one content file against the MD5 digest at the start of
// its checksum file. Lives and dies on the validation thread.
class VORLIXCARETAKERPROXY_EXPORT CachedItemValidator : public QObject
{
    Q_OBJECT

public:
    enum ErrorCode {
        NoError = 0,
        NotRun = 2,
        Stopped = 3,
        FileMissing = 4,
        ChecksumUnreadable = 5,
        ChecksumInvalid = 6,
        ContentUnreadable = 7,
        DigestMismatch = 8
    };

    CachedItemValidator(const QString& aFileName, const QString& aMd5FileName, quint64 aStepSize,
                        QObject* aParent = nullptr);
    ~CachedItemValidator() override;

    // One step; true once the validation is done.
    bool ExecuteStep();
    void PrepareValidation();
    bool ValidateStep();
    bool ReadMd5File();
    void Stop();

    bool IsValid() const { return iValid; }
    unsigned int GetError() const { return iError; }
    const QString& FileName() const { return iFileName; }
    const QString& Md5FileName() const { return iMd5FileName; }
    const QByteArray& OriginalMd5Hex() const { return iOriginalMd5Hex; }
    QByteArray ComputedMd5Hex() const;

private:
    QString iFileName;
    QString iMd5FileName;
    quint64 iStepSize;
    QByteArray iBuffer;
    int iState = 0; // 0 not started, 1 validating, 2 done
    QFile* iFile = nullptr;
    QByteArray iOriginalMd5Hex;
    QCryptographicHash iHash;
    bool iValid = false;
    unsigned int iError = NotRun;
};
