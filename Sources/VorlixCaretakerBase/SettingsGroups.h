#pragma once

// Names of settings groups of "prefs.ini" that several libraries read.
namespace RVL_GLOBALS
{
// The group of environment switches (for example "PaymentPrototype" and
// "InternetTestUrl").
inline constexpr char gSectionEnvironment[] = "Environment";
}
