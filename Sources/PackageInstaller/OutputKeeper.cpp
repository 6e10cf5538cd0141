#include "OutputKeeper.h"

#include "SystemLog.h"

#include <QByteArrayList>

#include <cstring>

namespace {
// The tail's bytes that lines already gone may take before they are moved
// out of its way.
constexpr qsizetype kTailSlack = 1 << 20;
} // namespace

OutputKeeper::OutputKeeper(const Bounds& aBounds, SystemLog* aLog, const QByteArray& aLabel)
    : iBounds(aBounds)
    , iLog(aLog)
    , iLabel(aLabel)
{
}

void OutputKeeper::Add(const char* aData, qsizetype aSize)
{
    qsizetype at = 0;
    while (at < aSize) {
        const void* found = std::memchr(aData + at, '\n', size_t(aSize - at));
        const qsizetype end = found ? static_cast<const char*>(found) - aData + 1 : aSize;
        if (iResuming) {
            // The rest of a line passed over.
            iPassed += end - at;
            at = end;
            iResuming = !found;
            continue;
        }
        // A whole line within the piece goes as it is.
        if (iPartial.isEmpty() && found && end - at <= SystemLog::kMaxLine) {
            Line(aData + at, end - at);
            at = end;
            continue;
        }
        // What fits into the line still open; a line that grows past the
        // bound counts as a line of its own from there.
        const qsizetype room = SystemLog::kMaxLine - iPartial.size();
        const qsizetype take = qMin(end - at, room);
        iPartial.append(aData + at, int(take));
        at += take;
        if (iPartial.endsWith('\n') || iPartial.size() >= SystemLog::kMaxLine) {
            Line(iPartial.constData(), iPartial.size());
            iPartial.clear();
        }
    }
}

void OutputKeeper::Pass(qint64 aBytes)
{
    if (aBytes <= 0)
        return;
    iPassed += aBytes + iPartial.size();
    iPartial.clear();
    iResuming = true;
}

void OutputKeeper::Finish()
{
    if (!iPartial.isEmpty())
        Line(iPartial.constData(), iPartial.size());
    iPartial.clear();
    iResuming = false;
}

void OutputKeeper::Line(const char* aLine, qsizetype aSize)
{
    if (!iHeadFull && iHeadLines < iBounds.headLines && iHead.size() + aSize <= iBounds.headBytes) {
        iHead.append(aLine, int(aSize));
        ++iHeadLines;
        return;
    }
    // Once a line has passed the head by, the head takes no more: what it
    // keeps is the stream's start.
    iHeadFull = true;
    iTail.append(aLine, int(aSize));
    iTailSizes.push_back(int(aSize));
    iTailBytes += aSize;
    while (!iTailSizes.empty() && (qint64(iTailSizes.size()) > iBounds.tailLines || iTailBytes > iBounds.tailBytes)) {
        const int size = iTailSizes.front();
        Leave(iTail.constData() + iTailStart, size);
        iTailStart += size;
        iTailBytes -= size;
        iTailSizes.pop_front();
    }
    if (iTailStart > kTailSlack) {
        iTail.remove(0, int(iTailStart));
        iTailStart = 0;
    }
}

void OutputKeeper::Leave(const char* aLine, qsizetype aSize)
{
    ++iLeftOut;
    iLeftOutBytes += aSize;
    if (!iLog) {
        ++iNoLog;
        return;
    }
    const qsizetype size = aSize > 0 && aLine[aSize - 1] == '\n' ? aSize - 1 : aSize;
    switch (iLog->Send(iLabel, aLine, size)) {
    case SystemLog::Sent::Taken: break;
    case SystemLog::Sent::NoLog: ++iNoLog; break;
    case SystemLog::Sent::OverBound: ++iOverBound; break;
    case SystemLog::Sent::NotInTime: ++iNotInTime; break;
    }
}

QByteArray OutputKeeper::Kept() const
{
    QByteArray kept = iHead;
    if (iLeftOut > 0 || iPassed > 0) {
        if (!kept.isEmpty() && !kept.endsWith('\n'))
            kept += '\n';
        // Why lines did not go to the log: the reason alone when it is the
        // only one, else each with its count.
        struct Reason
        {
            qint64 lines;
            const char* alone;
            const char* counted;
        };
        const Reason reasons[]
            = {{iNoLog, "no system log takes them", " no system log took"},
               {iOverBound, "more than the installer sends there", " more than the installer sends there"},
               {iNotInTime, "the system log did not take them in time", " the system log did not take in time"}};
        QByteArrayList why;
        for (const Reason& reason : reasons) {
            if (reason.lines > 0)
                why << QByteArray::number(reason.lines) + reason.counted;
        }
        if (why.size() == 1) {
            for (const Reason& reason : reasons) {
                if (reason.lines > 0)
                    why = QByteArrayList{reason.alone};
            }
        }
        const qint64 logged = iLeftOut - NotLogged();
        const QByteArray tag = iLog ? iLog->Tag() : QByteArray();
        QByteArray said = "(";
        if (iLeftOut > 0) {
            said += QByteArray::number(iLeftOut) + " more lines (" + QByteArray::number(iLeftOutBytes) + " bytes) ";
            if (logged == iLeftOut)
                said += "went to the system log under the tag " + tag;
            else if (logged == 0)
                said += "were left out here and not logged: " + why.join(", ");
            else
                said += "were left out here; " + QByteArray::number(logged)
                    + " of them went to the system log under the tag " + tag + ", "
                    + QByteArray::number(iLeftOut - logged) + " did not: " + why.join(", ");
        }
        if (iPassed > 0)
            said += (iLeftOut > 0 ? "; " : "") + QByteArray::number(iPassed)
                + " bytes more were passed over unread (written faster than the installer read)";
        kept += said + ".)\n";
    }
    kept.append(iTail.constData() + iTailStart, int(iTail.size() - iTailStart));
    return kept;
}
