#pragma once

#include <QString>

// The program's fixed names.
// "LODGE3": the application name while the folders are registered (it
// selects the data and cache folders).
QString LegacyApplicationName();
// "Rovanta Dizidov": the application name once the preferences are read;
// window titles, tray texts and message titles.
QString ApplicationDisplayName();
// "Vorlix Rovanta Dizidov": the maker's and the product's name together.
QString ApplicationFullName();
// "RovantaDizidov": the program's file name; the name of its temporary
// folder and of its log-in item.
QString ApplicationFileName();
// "Vorlix": the organization name.
QString OrganizationName();
// ":/images/RovantaDizidov.png": the application's icon (the desktop
// entry's), the icon of every window of the program.
QString ApplicationIconPath();
