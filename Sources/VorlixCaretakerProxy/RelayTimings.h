#pragma once

#include <QtGlobal>

// The durations and switches of the device relay (RelayAgent, RelayProxy,
// ProxyChannel and the request classes). The defaults are the production
// values; tests shorten the long ones. Handed down by value from the agent
// to every relayed connection and request it makes.
struct RelayTimings
{
    int connectTimeoutMs = 5000;     // control link not up within this: given up
    int watchIntervalMs = 180000;    // the agent's timer once the link is up (no effect)
    int closePollMs = 300;           // polling for the unconnected state after a remote close
    int delayedCloseMs = 200;        // tick of a relayed connection's delayed close
    int endWaitTickMs = 20;          // tick of the end-of-transmission wait
    int endWaitTicks = 1500;         // ticks counted before that wait gives up
    int pumpDeferralMs = 2;          // next pumping step of a request while data is due
    int cacheRefillMs = 2;           // next top-up of a package served from the cache
    bool cacheTopUpOnBytesWritten = true; // also top up when the link reports bytes written
    int badHeadLingerMs = 2000;      // a refused head's link is read and dropped this long
    int getProgressTickMs = 1000;    // watchdog tick of a GET made on the device's behalf
    qint64 getStallAfterMs = 61000;  // a GET without progress for this long is given up
};
