#pragma once

#include <QByteArray>

#include <deque>

class SystemLog;

// What the package installer keeps of one output stream of a program it runs
// (apt's output, dpkg's error output): its first lines and its last lines,
// each part bounded by lines and by bytes, so that what it keeps stays small
// whatever the program (or a maintainer script it runs) prints. The lines in
// between go to the system log as they come (SystemLog; each marked with
// aLabel, "apt-get errors: "), and are counted.
//
// The stream is given as it comes (Add, in pieces of any size); a line ends
// at "\n", and a line longer than SystemLog::kMaxLine counts as several lines
// of at most that many bytes (so a stream without a line's end is bounded
// too). The first lines fill the head until one more would pass one of its
// bounds; every later line goes to the tail, whose oldest lines, once it
// would pass one of its bounds, go to the log.
//
// Kept() gives the head's bytes, then, when lines were left out, a line of
// the program's own that says how many and where they went, then the tail's
// bytes: the kept lines as the program wrote them. Used on one thread.
class OutputKeeper
{
public:
    struct Bounds
    {
        int headLines = 1000;
        int headBytes = 256 * 1024;
        int tailLines = 1000;
        int tailBytes = 256 * 1024;
    };

    // aLog may be null: the lines in between are then only counted.
    OutputKeeper(const Bounds& aBounds, SystemLog* aLog, const QByteArray& aLabel);

    void Add(const char* aData, qsizetype aSize);
    // The stream has ended: a last line without its end counts as a line.
    void Finish();

    QByteArray Kept() const;
    // The lines left out of Kept() (sent to the log or not), and their bytes.
    qint64 LeftOut() const { return iLeftOut; }
    qint64 LeftOutBytes() const { return iLeftOutBytes; }
    // Those of them the log did not take.
    qint64 NotLogged() const { return iNotLogged; }

private:
    void Line(const QByteArray& aLine);
    void Leave(const QByteArray& aLine);

    Bounds iBounds;
    SystemLog* iLog;
    QByteArray iLabel;
    QByteArray iHead;
    int iHeadLines = 0;
    bool iHeadFull = false;
    std::deque<QByteArray> iTail;
    int iTailBytes = 0;
    QByteArray iPartial;
    qint64 iLeftOut = 0;
    qint64 iLeftOutBytes = 0;
    qint64 iNotLogged = 0;
};
