#pragma once

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// The files that take the program's output and error output, made new in
// the job's folder; removed when the object goes, unless they are to stay.
class OutputFiles
{
public:
    OutputFiles(const QString& aFolder, const QString& aId);
    ~OutputFiles();
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    bool IsOpen() const { return iStatus >= 0; }
    int Error() const { return iError; }
    int Output() const { return iOutput; }
    int Errors() const { return iErrors; }
    int Status() const { return iStatus; }
    // Hands aKeeper what the file aFd holds from aAt up to the size it has
    // now (a program left running may write on: it is not waited for), a
    // block at a time; aAt then points past it.
    template <typename Keeper>
    static void Read(int aFd, off_t& aAt, Keeper& aKeeper)
    {
        struct stat now = {};
        if (::fstat(aFd, &now) != 0)
            return;
        static thread_local char buffer[65536];
        while (aAt < now.st_size) {
            const ssize_t got = ::pread(aFd, buffer, size_t(qMin<off_t>(sizeof buffer, now.st_size - aAt)), aAt);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return;
            aKeeper.Add(buffer, got);
            aAt += got;
        }
    }
    // The files stay when the object goes (a program that may still run
    // writes them).
    void Keep() { iKept = true; }

private:
    QByteArray iOutputName;
    QByteArray iErrorsName;
    QByteArray iStatusName;
    int iFolder = -1;
    int iOutput = -1;
    int iErrors = -1;
    int iStatus = -1;
    int iError = 0;
    bool iKept = false;
};
