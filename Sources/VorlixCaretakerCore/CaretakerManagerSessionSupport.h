// Small helpers shared by the device-session sources of the core manager
// (CaretakerManagerSession.cpp, CaretakerManagerDevice.cpp,
// CaretakerManagerTrigger.cpp, CaretakerManagerDeviceState.cpp).
#pragma once

#include "LogRedaction.h"
#include "ProductTable.h"
#include "RegisteredTimer.h"

#include <QByteArray>
#include <QString>

#include <string>

namespace
{
const char* const kLastDeviceGroup = "LastDizidovedDevice";
// Device groups with handling of their own (the product table's ids).
const unsigned long kGroupMassStorage = ProductTable::kMassStorage;
const unsigned long kGroupInDash = ProductTable::kInDash;
const unsigned long kGroupLink = ProductTable::kLink;
const int kDetectionPollLimit = 36;      // the 38th step (count 37) gives up
const int kDhcpRenewals = 3;             // the 4th request declares the device unresponsive
const int kWaitingStateSeconds = 21;     // a device "waiting" this long has stopped its install
const int kQuotedTextLimit = 2048;       // characters of an outside document quoted in a log line
const int kDeviceNameLimit = 128;        // characters kept of a device name
const char* const kUpdateRetryTimerName = "applicationUpdateRetryTimer";

inline QString ToQString(const std::wstring& aText)
{
    return QString::fromStdWString(aText);
}

inline int Bit(bool aValue)
{
    return aValue ? 1 : 0;
}

inline bool IsNetworkGroup(unsigned long aGroup)
{
    return ProductTable::IsNetworkGroup(aGroup);
}

// An outside document or body as a log line or error report quotes it: read
// up to its first NUL, tokens redacted, cut to a bounded length.
inline QString Quoted(const QByteArray& aBytes)
{
    QString text = LogRedaction::XmlTokens(aBytes);
    if (text.size() > kQuotedTextLimit)
        text = text.left(kQuotedTextLimit) + QStringLiteral("...(%1 characters)").arg(text.size());
    return text;
}

// Stops a timer member, hands it to its parent's clean-up and forgets it.
template <class T>
inline void DropTimer(T*& aTimer, QObject* aParent)
{
    if (!aTimer)
        return;
    aTimer->blockSignals(true);
    aTimer->stop();
    RegisteredTimer::CleanupTimer(aTimer, aParent);
    aTimer = nullptr;
}
} // namespace
