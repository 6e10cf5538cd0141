#pragma once

#include <QString>

// Asks the login-item helper program (VorlixCaretakerLoginMac in the
// application's resources folder) whether the program starts at log-in:
// runs it with the single argument "startupItem" and waits for it to end.
// Exit code 100 means a login item, 0 not one. A helper that is missing,
// cannot start, crashes, runs longer than the wait (it is then stopped) or
// ends with any other code gives Failed: the caller cannot tell, and must
// not take it for "not a login item". Main thread; blocks for the run.
class LoginItemQuery
{
public:
    enum Result
    {
        NotLoginItem,
        LoginItem,
        Failed
    };

    static constexpr int kWaitMs = 30000;

    static Result Query(int aWaitMs = kWaitMs);
    // The helper's path: <resources>/VorlixCaretakerLoginMac.
    static QString HelperPath();
};
