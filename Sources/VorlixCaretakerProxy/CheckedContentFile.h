#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QFile>

// A content file of the download cache opened for reading that ends at a
// given length: its size, the bytes available and every read stop there,
// whatever the file on disk holds beyond. The cache hands such files out so
// that a reader never sees the bytes of a chunk that is still being checked.
class VORLIXCARETAKERPROXY_EXPORT CheckedContentFile : public QFile
{
    Q_OBJECT

public:
    explicit CheckedContentFile(const QString& aPath, QObject* aParent = nullptr);

    // Reads end at aLength bytes (a negative length: at the file's end).
    void SetLimit(qint64 aLength) { iLimit = aLength; }
    qint64 Limit() const { return iLimit; }

    qint64 size() const override;
    bool atEnd() const override;

protected:
    qint64 readData(char* aData, qint64 aMaxSize) override;
    qint64 readLineData(char* aData, qint64 aMaxSize) override;

private:
    // Bytes left before the limit at the file's own position.
    qint64 Left(qint64 aWanted) const;

    qint64 iLimit = -1;
};
