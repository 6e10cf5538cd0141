#pragma once

#include <QString>

// The product table: every USB product id the program knows (all under
// vendor 0x7E2D) and what the rest of the program needs to know of it. A new
// device kind or device-manager plug-in adds its row here and nowhere else.
//
// The table is read without linking: every member is constexpr or inline, so
// libraries below the device-model library in the link order
// (libUnitDetectionMac, libWebBridgeCore) read it through the CMake target
// NavUnitProductTable, which carries only this header's folder. Nothing here
// may need a symbol of libNavUnitManager. ProductTable.cpp checks the table's
// consistency when the library is built.
class ProductTable
{
public:
    static constexpr unsigned short kVendorId = 0x7E2D;

    // The ids that code names where a device kind behaves in a way of its own.
    static constexpr unsigned long kMassStorage = 0x0001; // mass-storage device
    static constexpr unsigned long kInDash = 0x1000;      // in-dash unit, ext3 card image
    static constexpr unsigned long kInDashV2 = 0x2000;    // in-dash unit of the older generation
    static constexpr unsigned long kLink = 0x564C;        // network device, protocol 3/4
    static constexpr unsigned long kLink4 = 0x5456;       // network device, protocol 3/4 (group kLink)
    static constexpr unsigned long kLinkV5 = 0x5A01;      // network device, protocol 5
    static constexpr unsigned long kLinkV6 = 0x5A05;      // network device, protocol 6

    enum class Kind {
        MassStorage,    // USB storage product; record DeviceNavMassStorage
        InDash,         // found as a volume; record DeviceNavInDashV3
        InDashNoRecord, // found as a volume; no record is made for it
        Network,        // USB network adapter; record DeviceNavEthernet
    };

    struct Row {
        unsigned long productId;
        // The group whose manager serves the device (NavUnitManager::DeviceGroup).
        unsigned long group;
        Kind kind;
        // Base name of the group's manager plug-in ("lib" + name + ".so" in
        // the plug-in folder); set on group rows only, "" when none.
        const char* plugin;
        // "category" of the device status message to the web page (by
        // product id) and to the Flash page (by device group).
        const char* category;
        const char* flashCategory;
        // The name in log lines and reports (CaretakerManager::ProductIDToString);
        // "": "NAVX".
        const char* name;
        // A device of the Ostra/Varnell generation: it updates itself and is
        // served only in its rescue mode (no status or progress reports
        // otherwise, no update checks, the web UI opens for its rescue mode).
        bool rescueOnly;
    };

    // USB products (kinds MassStorage and Network) stand in the order the
    // USB detector registers its matches.
    static constexpr Row kRows[] = {
        {kLink, kLink, Kind::Network, "NavLinkManager", "ethernet", "ethernet", "NAV3/NAV4", false},
        {kLinkV5, kLinkV5, Kind::Network, "NavLinkV5Manager", "ethernetv5", "ethernetv5", "NAV5", true},
        {kLink4, kLink, Kind::Network, "", "", "", "NAV4", false},
        {kMassStorage, kMassStorage, Kind::MassStorage, "NavStorageManager", "mass-storage", "mass-storage",
         "NAV2", false},
        {kLinkV6, kLinkV6, Kind::Network, "NavLinkV6Manager", "ethernetv6", "", "NAV6", true},
        {kInDash, kInDash, Kind::InDash, "NavDashManager", "mass-storage3", "mass-storage3", "InDashV3", false},
        {kInDashV2, kInDashV2, Kind::InDashNoRecord, "", "", "", "", false},
    };
    static constexpr int kRowCount = int(sizeof(kRows) / sizeof(kRows[0]));

    // The index of a product id's row, or -1. (The lookups go by index: a
    // sanitizing compiler does not take pointer tests as constant.)
    static constexpr int Index(unsigned long aProductId)
    {
        for (int i = 0; i < kRowCount; ++i) {
            if (kRows[i].productId == aProductId)
                return i;
        }
        return -1;
    }

    // The row of a product id, or null.
    static const Row* Find(unsigned long aProductId)
    {
        const int i = Index(aProductId);
        return i < 0 ? nullptr : &kRows[i];
    }

    // The device group of a product id; an unknown id is its own group.
    static constexpr unsigned long Group(unsigned long aProductId)
    {
        const int i = Index(aProductId);
        return i < 0 ? aProductId : kRows[i].group;
    }

    // Whether the product is a network-attached device (a USB network adapter).
    static constexpr bool IsNetwork(unsigned long aProductId)
    {
        const int i = Index(aProductId);
        return i >= 0 && kRows[i].kind == Kind::Network;
    }

    // Whether the id is the group of network-attached devices.
    static constexpr bool IsNetworkGroup(unsigned long aGroup)
    {
        return IsNetwork(aGroup) && Group(aGroup) == aGroup;
    }

    // Whether the USB detector watches the product.
    static constexpr bool IsUsbProduct(unsigned long aProductId)
    {
        const int i = Index(aProductId);
        return i >= 0 && (kRows[i].kind == Kind::Network || kRows[i].kind == Kind::MassStorage);
    }

    static constexpr bool IsRescueOnly(unsigned long aProductId)
    {
        const int i = Index(aProductId);
        return i >= 0 && kRows[i].rescueOnly;
    }

    // The texts of a row; a null QString for an unknown id or an empty column.
    static QString Category(unsigned long aProductId) { return Text(Find(aProductId), &Row::category); }
    static QString FlashCategory(unsigned long aGroup) { return Text(Find(aGroup), &Row::flashCategory); }
    static QString PluginName(unsigned long aGroup) { return Text(Find(aGroup), &Row::plugin); }
    static QString Name(unsigned long aProductId)
    {
        const QString name = Text(Find(aProductId), &Row::name);
        return name.isEmpty() ? QStringLiteral("NAVX") : name;
    }

private:
    static QString Text(const Row* aRow, const char* const Row::*aColumn)
    {
        return aRow && *(aRow->*aColumn) ? QString::fromLatin1(aRow->*aColumn) : QString();
    }
};
