#pragma once
// Fakes of the login-item helper's stand-ins: the console user, the
// process identity (recording the calls in order) and application starts.
#include "ApplicationLaunch.h"
#include "ConsoleUser.h"
#include "ProcessIdentity.h"

#include <QStringList>

class FakeConsoleUser : public ConsoleUser
{
public:
    QString Name() override
    {
        ++questions;
        return user.name;
    }
    bool Current(User& aUser) override
    {
        ++questions;
        aUser = user;
        return !user.name.isEmpty();
    }

    User user;
    int questions = 0;
};

class FakeProcessIdentity : public ProcessIdentity
{
public:
    unsigned EffectiveUserId() const override { return euid; }
    unsigned EffectiveGroupId() const override { return egid; }
    int InitGroups(const QString& aUserName, unsigned aGroupId) override
    {
        calls << QStringLiteral("initgroups %1 %2").arg(aUserName).arg(aGroupId);
        return failing == QLatin1String("initgroups") ? -1 : 0;
    }
    int SetEffectiveGroupId(unsigned aGroupId) override
    {
        calls << QStringLiteral("setegid %1").arg(aGroupId);
        if (failing == QLatin1String("setegid"))
            return -1;
        egid = aGroupId;
        return 0;
    }
    int SetEffectiveUserId(unsigned aUserId) override
    {
        calls << QStringLiteral("seteuid %1").arg(aUserId);
        if (failing == QLatin1String("seteuid"))
            return -1;
        // "ignored": the call says yes, the id stays (what the check is for).
        if (failing != QLatin1String("ignored"))
            euid = aUserId;
        return 0;
    }

    unsigned euid = 0;
    unsigned egid = 0;
    QString failing; // "initgroups", "setegid", "seteuid", "ignored" or empty
    QStringList calls;
};

class FakeApplicationLaunch : public ApplicationLaunch
{
public:
    Outcome Launch(const QUrl& aApplication, const QStringList& aArguments) override
    {
        launches << aApplication.toString(QUrl::FullyEncoded) + QLatin1Char(' ') + aArguments.join(QLatin1Char('|'));
        return outcome;
    }

    Outcome outcome;
    QStringList launches;
};
