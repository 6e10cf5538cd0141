/*
 * Passes device arrivals and removals to one owned settings object, with DeviceInfo() as the
 * interface name, and offers a DHCP renewal that needs no instance.
 */
#include "USBEthernet.h"

#include "DHCPManager.h"
#include "DeviceNav.h"
#include "IDeviceListener.h"
#include "USBNetworkSystemPreferences.h"

USBEthernet::USBEthernet()
    : iPreferences(new USBNetworkSystemPreferences)
{
}

USBEthernet::~USBEthernet() = default;

void USBEthernet::DeviceArrival(const DeviceNav& aDevice)
{
    if (iPreferences->UpdatePreferencesForBSDName(aDevice.DeviceInfo()))
        iPreferences->LogMessage(QStringLiteral("USBEthernet::DeviceArrival"),
                                 QStringLiteral("Application launched to update System Preferences for new device"));
}

void USBEthernet::DeviceRemoval(const DeviceNav& aDevice)
{
    iPreferences->LogMessage(QStringLiteral("USBEthernet::DeviceRemoval"), QStringLiteral("Removing interface id from list"));
    // Forgetting the name lets a later arrival under the same name be handled again, since
    // UpdatePreferencesForBSDName skips remembered names.
    iPreferences->RemoveName(aDevice.DeviceInfo());
}

void USBEthernet::SetDeviceDetector(USBDeviceDetector* aDetector)
{
    iPreferences->SetDeviceDetector(aDetector);
}

USBNetworkSystemPreferences& USBEthernet::Preferences() const
{
    return *iPreferences;
}

bool USBEthernet::RenewDHCPForBSDName(const std::string& aBSDName, IDeviceListener* aListener)
{
    if (aListener)
        aListener->LogInformation("USBEthernet::RenewDHCPForBSDName", std::string("resetting DHCP"));
    DHCPManager manager(aListener);
    // The manager reports success as 0, turned into true here; a null listener skips only the log
    // line above.
    return manager.renewDHCP(QString::fromStdString(aBSDName)) == 0;
}
