#pragma once

#include <QString>

// The user at the console: the user of the active session of the machine's
// first seat. Back end: LogindConsoleUser (the login manager over the
// system bus); tests use a fake.
class ConsoleUser
{
public:
    struct User
    {
        QString name;
        unsigned uid = 0;
        unsigned gid = 0; // the user's primary group
    };

    virtual ~ConsoleUser();

    // The console user's name; empty when nobody is logged in at the
    // console (no active session, or the login screen's) or when it cannot
    // be asked.
    virtual QString Name() = 0;
    // Name, user id and group id; false when there is none.
    virtual bool Current(User& aUser) = 0;
};
