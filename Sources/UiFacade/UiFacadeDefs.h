#pragma once

// The enumerations the UI facade's operations take. Each holds any int: a
// value outside its names is passed on and handled as the operation says.
namespace UiFacadeDefs
{
// The application-update state the web view shows. Every value above 5
// means none; the main program passes 6 when there is no update to tell.
enum ApplicationUpdate : int
{
    NormalUpdate = 0,
    CriticalUpdate = 1,
    UpdateIgnored = 2,
    BetaUpdate = 3,
    ContentInstalling = 4,
    UserIgnoredMessage = 5,
    NoUpdate = 6
};

// Which other desktop program an unsupported device needs: the maker's older
// desktop product (mass-storage devices) or the car brand's media program
// (in-dash units).
enum DeviceNotSupported : int
{
    OlderDesktopProduct = 0,
    InDashMediaProgram = 1
};

// What the web view's update bar shows: 0 hides it; 1 to 3 show the given
// text; 4 shows the given text, which later 1 to 3 do not replace.
enum ApplicationMessage : int
{
    HideMessage = 0,
    Message1 = 1,
    Message2 = 2,
    Message3 = 3,
    StickyMessage = 4
};
} // namespace UiFacadeDefs
