#pragma once

#include <QByteArray>

#include <deque>

class SystemLog;

// What the package installer keeps of one output stream of a program it runs
// (apt's output, dpkg's error output): its first lines and its last lines,
// each part bounded by lines and by bytes, so that what it keeps stays small
// whatever the program (or a maintainer script it runs) prints. The lines in
// between go to the system log as they come (SystemLog, which takes at most
// so many lines and waits a bounded while for each; each marked with
// aLabel, "apt-get errors: "), and are counted, with what became of them.
//
// The stream is given as it comes (Add, in pieces of any size); a line ends
// at "\n", and a line longer than SystemLog::kMaxLine counts as several lines
// of at most that many bytes (so a stream without a line's end is bounded
// too). The first lines fill the head until one more would pass one of its
// bounds; every later line goes to the tail, whose oldest lines, once it
// would pass one of its bounds, go to the log. A reader that falls behind
// the program may pass over a part of the stream once the head is full
// (Pass): those bytes, the rest of the line they cut and the start of the
// line they end in count as passed over, neither kept nor logged.
//
// Kept() gives the head's bytes, then, when lines were left out, a line of
// the program's own that says how many, how many of them went to the system
// log (and under which tag) and why the others did not, then the tail's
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
    // aBytes of the stream, from where it stands now, were passed over
    // unread.
    void Pass(qint64 aBytes);
    // The stream has ended: a last line without its end counts as a line.
    void Finish();
    // The head takes no more lines: the stream may be passed over from now
    // on without losing its first lines.
    bool HeadFull() const { return iHeadFull; }

    QByteArray Kept() const;
    // The lines left out of Kept() (sent to the log or not), and their bytes.
    qint64 LeftOut() const { return iLeftOut; }
    qint64 LeftOutBytes() const { return iLeftOutBytes; }
    // Those of them the log did not take: no log listened, more than it
    // takes in all, not in time.
    qint64 NotLogged() const { return iNoLog + iOverBound + iNotInTime; }
    // The bytes passed over unread.
    qint64 Passed() const { return iPassed; }

private:
    void Line(const char* aLine, qsizetype aSize);
    void Leave(const char* aLine, qsizetype aSize);

    Bounds iBounds;
    SystemLog* iLog;
    QByteArray iLabel;
    QByteArray iHead;
    int iHeadLines = 0;
    bool iHeadFull = false;
    // The tail's lines, one after another from iTailStart on, and their
    // sizes.
    QByteArray iTail;
    qsizetype iTailStart = 0;
    std::deque<int> iTailSizes;
    qint64 iTailBytes = 0;
    QByteArray iPartial;
    // Passed over: the rest of the line the reader stands in.
    bool iResuming = false;
    qint64 iLeftOut = 0;
    qint64 iLeftOutBytes = 0;
    qint64 iNoLog = 0;
    qint64 iOverBound = 0;
    qint64 iNotInTime = 0;
    qint64 iPassed = 0;
};
