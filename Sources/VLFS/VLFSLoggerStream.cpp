/*
 * Writes text into a string, sending the separating space through QTextStream's operator because
 * the class's own would call AddSpace() again without end.
 */
#include "VLFSLoggerStream.h"

VLFSLoggerStream::VLFSLoggerStream(QString* aTarget, bool aAddSpace)
    : QTextStream(aTarget, QIODevice::WriteOnly)
    , iAddSpace(aAddSpace)
{
}

VLFSLoggerStream& VLFSLoggerStream::AddSpace()
{
    if (iAddSpace)
        static_cast<QTextStream&>(*this) << ' ';
    return *this;
}
