#pragma once

// The main program's user settings as the core manager uses them when it
// hands the application's own update to the updater program. The main
// program makes a new object for each StartApplicationUpdate call; the core
// manager calls Release() once when it is done with it, on every path.
class IUserSettings
{
public:
    // Stores the updater program's user texts, translated for the current
    // locale, where the updater reads them.
    virtual void AddUpdaterAppStrings() = 0;
    // Deletes the object.
    virtual void Release() = 0;

protected:
    virtual ~IUserSettings() = default;
};
