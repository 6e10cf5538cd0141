/*
 * Each callback appends to a public container in call order, so a test reads the results back
 * after driving the detector. The trace and information overloads all end in Log, while errors go
 * to a list of their own that Logged does not search. Nothing here locks, so calls and reads must
 * not overlap across threads.
 */
#pragma once

// A device listener for tests: it keeps copies of what the detector reports
// and every log line, and can run a hook on arrival.

#include "DeviceNav.h"
#include "IDeviceListener.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

class RecordingListener : public IDeviceListener
{
public:
    std::vector<DeviceNav> arrivals;
    std::vector<DeviceNav> removals;
    std::vector<std::vector<std::string>> adapters;
    QStringList lines;  // "function|text"
    QStringList errors; // "code|function|text"
    std::function<void(const DeviceNav&)> onArrival;

    void DeviceArrival(const DeviceNav& aDevice) override
    {
        arrivals.push_back(aDevice);
        // The device is already in arrivals when the hook runs. An unset hook is skipped, since
        // calling an empty std::function throws.
        if (onArrival)
            onArrival(aDevice);
    }
    void DeviceRemoval(const DeviceNav& aDevice) override { removals.push_back(aDevice); }
    void Modified(IDeviceNetworkChangeEvent&) override {}
    void InternetAdapterAdded(const std::vector<std::string>& aAddresses) override { adapters.push_back(aAddresses); }
    // The medium lies below the device's node.
    bool IsServicePathFromVorlixDevice(const std::string& aMediaPath, const std::string& aServicePath) override
    {
        // The added slash makes the match end at a whole path component: with service path /a/b,
        // /a/b/c matches, but /a/b1 and /a/b itself do not.
        return QString::fromStdString(aMediaPath).startsWith(QString::fromStdString(aServicePath) + QLatin1Char('/'));
    }
    void LogError(unsigned int aCode, const char* aFunction, const std::string& aText) override
    {
        // Code 0x1f is stored as "0000001f|...". Both strings go into one arg call, so a "%3"
        // inside the function name is not replaced.
        errors.append(QStringLiteral("%1|%2|%3").arg(aCode, 8, 16, QLatin1Char('0')).arg(QLatin1String(aFunction), QString::fromStdString(aText)));
    }
    void LogTrace(const char* aFunction, const std::string& aText) override { Log(aFunction, QString::fromStdString(aText)); }
    void LogInformation(const char* aFunction, const std::string& aText) override { Log(aFunction, QString::fromStdString(aText)); }
    void LogInformation(const char* aFunction, const std::wstring& aText) override { Log(aFunction, QString::fromStdWString(aText)); }

    bool Logged(const QString& aPart) const
    {
        for (const QString& line : lines) {
            if (line.contains(aPart))
                return true;
        }
        return false;
    }

private:
    void Log(const char* aFunction, const QString& aText) { lines.append(QLatin1String(aFunction) + QLatin1Char('|') + aText); }
};
