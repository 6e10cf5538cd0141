#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QBuffer>

// A memory buffer that refuses to grow past a maximum size: the write that
// would pass it fails with -1, drops everything written so far and marks the
// buffer overflowed for good (every later write fails too).
class VORLIXCARETAKERPROXY_EXPORT CacheFile : public QBuffer
{
    Q_OBJECT

public:
    CacheFile(int maxSize, QObject* parent);

    // A new, unopened, not overflowed buffer without parent holding a copy
    // of the bytes, with the same maximum size.
    CacheFile* Clone() const;
    bool IsValid() const { return !iOverflowed; }
    int MaxSize() const { return iMaxSize; }

protected:
    qint64 writeData(const char* data, qint64 length) override;

private:
    int iMaxSize;
    bool iOverflowed = false;
};
