#include "CheckedContentFile.h"

#include <unistd.h>

CheckedContentFile::CheckedContentFile(const QString& aPath, QObject* aParent)
    : QFile(aPath, aParent)
{
}

qint64 CheckedContentFile::size() const
{
    const qint64 size = QFile::size();
    return iLimit < 0 ? size : qMin(size, iLimit);
}

bool CheckedContentFile::atEnd() const
{
    return (iLimit >= 0 && pos() >= iLimit) || QFile::atEnd();
}

qint64 CheckedContentFile::Left(qint64 aWanted) const
{
    if (iLimit < 0)
        return aWanted;
    // The reads of the file itself run ahead of pos() by what is buffered:
    // the descriptor's offset says where the next one starts.
    const off_t at = ::lseek(handle(), 0, SEEK_CUR);
    const qint64 offset = at < 0 ? pos() : qint64(at);
    return qBound<qint64>(0, iLimit - offset, aWanted);
}

qint64 CheckedContentFile::readData(char* aData, qint64 aMaxSize)
{
    const qint64 wanted = Left(aMaxSize);
    return wanted > 0 ? QFile::readData(aData, wanted) : 0;
}

qint64 CheckedContentFile::readLineData(char* aData, qint64 aMaxSize)
{
    const qint64 wanted = Left(aMaxSize);
    return wanted > 0 ? QFile::readLineData(aData, wanted) : 0;
}
