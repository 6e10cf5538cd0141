#pragma once

#include "VLFSExport.h"

#include <QByteArray>

// Shown every chunk a copy (CopyFileThread) is about to write, on the copying
// thread; false rejects the data and ends the copy.
class VLFS_EXPORT IPackageValidator
{
public:
    virtual bool ValidateChunk(QByteArray& chunk) = 0;
    virtual ~IPackageValidator() = default;
};
