#pragma once

#include "VLFSExport.h"

#include <QTextStream>

// A text stream that writes into a string and, when asked to, puts one space
// after every value. Belongs to the thread that uses it.
class VLFS_EXPORT VLFSLoggerStream : public QTextStream
{
public:
    // Writes into *aTarget (opened for writing only).
    VLFSLoggerStream(QString* aTarget, bool aAddSpace);

    VLFSLoggerStream& operator<<(QChar aValue) { return Put(aValue); }
    VLFSLoggerStream& operator<<(char aValue) { return Put(aValue); }
    VLFSLoggerStream& operator<<(signed short aValue) { return Put(aValue); }
    VLFSLoggerStream& operator<<(unsigned short aValue) { return Put(aValue); }
    VLFSLoggerStream& operator<<(signed int aValue) { return Put(aValue); }
    VLFSLoggerStream& operator<<(unsigned int aValue) { return Put(aValue); }
    VLFSLoggerStream& operator<<(signed long aValue) { return Put(aValue); }
    VLFSLoggerStream& operator<<(unsigned long aValue) { return Put(aValue); }
    VLFSLoggerStream& operator<<(qlonglong aValue) { return Put(aValue); }
    VLFSLoggerStream& operator<<(qulonglong aValue) { return Put(aValue); }
    VLFSLoggerStream& operator<<(float aValue) { return Put(aValue); }
    VLFSLoggerStream& operator<<(double aValue) { return Put(aValue); }
    VLFSLoggerStream& operator<<(const QString& aValue) { return Put(aValue); }
    VLFSLoggerStream& operator<<(const QByteArray& aValue) { return Put(aValue); }
    VLFSLoggerStream& operator<<(const char* aValue) { return Put(aValue); }
    VLFSLoggerStream& operator<<(const void* aValue) { return Put(aValue); }

    // One space when spaces are added; nothing otherwise.
    VLFSLoggerStream& AddSpace();

private:
    template<typename T>
    VLFSLoggerStream& Put(const T& aValue)
    {
        static_cast<QTextStream&>(*this) << aValue;
        return AddSpace();
    }

    bool iAddSpace;
};
