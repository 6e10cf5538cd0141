#pragma once

#include <QMetaObject>
#include <QObject>

#include <atomic>

// Runs a function on the thread of aContext and waits for it, as
// QMetaObject::invokeMethod with Qt::BlockingQueuedConnection does, and also
// states the order of the two threads' memory through an atomic. Qt carries
// the call and the wait through its own locks, which ThreadSanitizer cannot
// see (Qt is not built with it): without the atomic, whatever the caller
// wrote before the call and the function wrote for the caller looks raced.
// With it the sanitizer judges only what the function shares with other
// threads. Returns what invokeMethod returns.
template <typename F>
bool RunBlocking(QObject* aContext, F&& aFunction)
{
    std::atomic<int> order{0};
    order.store(1, std::memory_order_release);
    const bool invoked = QMetaObject::invokeMethod(
        aContext,
        [&order, &aFunction] {
            (void)order.load(std::memory_order_acquire);
            aFunction();
            order.store(2, std::memory_order_release);
        },
        Qt::BlockingQueuedConnection);
    (void)order.load(std::memory_order_acquire);
    return invoked;
}
