#pragma once

#include <QElapsedTimer>
#include <QTest>

// Runs the event loop in short steps until aDone() holds or aTimeoutMs has
// passed; true when it holds. For recorders that collect events from
// signals, where QTRY_* cannot be used because the caller wants a bool.
template <typename Done>
bool WaitUntil(Done aDone, int aTimeoutMs, int aStepMs = 10)
{
    QElapsedTimer clock;
    clock.start();
    while (!aDone()) {
        if (clock.elapsed() > aTimeoutMs)
            return false;
        QTest::qWait(aStepMs);
    }
    return true;
}
