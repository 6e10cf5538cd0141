#include "OutputKeeper.h"

#include "SystemLog.h"

#include <cstring>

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
        // What fits into the line still open; a line that grows past the
        // bound counts as a line of its own from there.
        const qsizetype room = SystemLog::kMaxLine - iPartial.size();
        const qsizetype take = qMin(end - at, room);
        iPartial.append(aData + at, int(take));
        at += take;
        if (iPartial.endsWith('\n') || iPartial.size() >= SystemLog::kMaxLine) {
            Line(iPartial);
            iPartial.clear();
        }
    }
}

void OutputKeeper::Finish()
{
    if (!iPartial.isEmpty())
        Line(iPartial);
    iPartial.clear();
}

void OutputKeeper::Line(const QByteArray& aLine)
{
    if (!iHeadFull && iHeadLines < iBounds.headLines && iHead.size() + aLine.size() <= iBounds.headBytes) {
        iHead += aLine;
        ++iHeadLines;
        return;
    }
    // Once a line has passed the head by, the head takes no more: what it
    // keeps is the stream's start.
    iHeadFull = true;
    iTail.push_back(aLine);
    iTailBytes += aLine.size();
    while (!iTail.empty() && (int(iTail.size()) > iBounds.tailLines || iTailBytes > iBounds.tailBytes)) {
        Leave(iTail.front());
        iTailBytes -= iTail.front().size();
        iTail.pop_front();
    }
}

void OutputKeeper::Leave(const QByteArray& aLine)
{
    ++iLeftOut;
    iLeftOutBytes += aLine.size();
    const QByteArray line = aLine.endsWith('\n') ? aLine.left(aLine.size() - 1) : aLine;
    if (!iLog || !iLog->Send(iLabel + line))
        ++iNotLogged;
}

QByteArray OutputKeeper::Kept() const
{
    QByteArray kept = iHead;
    if (iLeftOut > 0) {
        if (!kept.isEmpty() && !kept.endsWith('\n'))
            kept += '\n';
        const QByteArray counted
            = QByteArray::number(iLeftOut) + " more lines (" + QByteArray::number(iLeftOutBytes) + " bytes)";
        if (iNotLogged == 0)
            kept += "(" + counted + " went to the system log.)\n";
        else if (iNotLogged == iLeftOut)
            kept += "(" + counted + " were left out here; the system log did not take them.)\n";
        else
            kept += "(" + counted + " were left out here; the system log took "
                + QByteArray::number(iLeftOut - iNotLogged) + " of them.)\n";
    }
    for (const QByteArray& line : iTail)
        kept += line;
    return kept;
}
