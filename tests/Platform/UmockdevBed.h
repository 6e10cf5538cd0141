#pragma once

// A small C++ face of the umockdev test bed, for tests that drive the real
// libudev back end. The test program must run under umockdev-wrapper
// (LD_PRELOAD of the umockdev preload library); then libudev, sysfs reads
// and uevents all go to the test bed instead of the machine.

#include <string>
#include <utility>
#include <vector>

struct _UMockdevTestbed;

class UmockdevBed
{
public:
    using Pairs = std::vector<std::pair<std::string, std::string>>;

    UmockdevBed();
    ~UmockdevBed();
    UmockdevBed(const UmockdevBed&) = delete;
    UmockdevBed& operator=(const UmockdevBed&) = delete;

    // True when the preload library is active.
    static bool InMockEnvironment();

    // Adds a device (which announces it with an "add" uevent) and returns
    // its sysfs path.
    std::string AddDevice(const std::string& subsystem, const std::string& name, const std::string& parent,
                          const Pairs& attributes, const Pairs& properties);
    void SetBinaryAttribute(const std::string& path, const std::string& name, const std::vector<unsigned char>& bytes);
    // Announces a "remove" uevent and takes the device away.
    void Unplug(const std::string& path);
    void Uevent(const std::string& path, const std::string& action);

    // A USB device of the given ids: "usb_device" node with idVendor,
    // idProduct, bNumConfigurations, bConfigurationValue (1) and a
    // "descriptors" attribute listing the configuration values 1..n; the
    // serial attribute only when serial is not null.
    std::string AddUsbDevice(const std::string& name, unsigned vendor, unsigned product, const char* serial,
                             int configurations = 1);
    // A network interface below an interface node of the device.
    std::string AddNetworkChild(const std::string& device, const std::string& interfaceName);
    // A mass-storage interface with SCSI units below the device; each unit
    // gets a disk "sdX" of the given size in 512-byte sectors (-1: no disk).
    // The first disk also gets a partition "<disk>1". Returns the disk paths.
    std::vector<std::string> AddStorageUnits(const std::string& device, int host,
                                             const std::vector<long>& sizes, char firstDiskLetter = 'b');

private:
    _UMockdevTestbed* iBed;
};
