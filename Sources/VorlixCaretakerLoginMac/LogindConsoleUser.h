#pragma once

#include "ConsoleUser.h"

// The console user from the login manager (org.freedesktop.login1 on the
// system bus): seat "seat0", its ActiveSession, that session's Name and
// User; the group is the user's primary group from the user database. A
// session of class "greeter" (the login screen) counts as nobody. The bus
// is asked only when a question is asked.
class LogindConsoleUser : public ConsoleUser
{
public:
    LogindConsoleUser();
    ~LogindConsoleUser() override;

    QString Name() override;
    bool Current(User& aUser) override;
};
