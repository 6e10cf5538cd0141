#include "OutputFiles.h"

#include <QFile>

#include <fcntl.h>

OutputFiles::OutputFiles(const QString& aFolder, const QString& aId)
    : iOutputName(QFile::encodeName(aId + QStringLiteral(".output")))
    , iErrorsName(QFile::encodeName(aId + QStringLiteral(".errors")))
    , iStatusName(QFile::encodeName(aId + QStringLiteral(".status")))
{
    iFolder = ::open(QFile::encodeName(aFolder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (iFolder < 0) {
        iError = errno;
        return;
    }
    for (auto* file : {&iOutput, &iErrors, &iStatus}) {
        const QByteArray& name = file == &iOutput ? iOutputName : file == &iErrors ? iErrorsName : iStatusName;
        *file = ::openat(iFolder, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (*file < 0) {
            iError = errno;
            return;
        }
    }
}

OutputFiles::~OutputFiles()
{
    if (iFolder >= 0 && !iKept) {
        if (iOutput >= 0)
            ::unlinkat(iFolder, iOutputName.constData(), 0);
        if (iErrors >= 0)
            ::unlinkat(iFolder, iErrorsName.constData(), 0);
        if (iStatus >= 0)
            ::unlinkat(iFolder, iStatusName.constData(), 0);
    }
    for (const int fd : {iOutput, iErrors, iStatus, iFolder}) {
        if (fd >= 0)
            ::close(fd);
    }
}
