/*
 * Builds mock devices in a umockdev test bed from plain C++ strings. AddDevice does the conversion
 * to the C interface, and the larger builders call it from the top of the device tree downwards,
 * handing each returned sysfs path on as the parent of the next node. A test therefore adds the
 * USB device first and passes its path to the network or storage builder. All of them work on the
 * one test bed that the object holds from construction to destruction.
 */
#include "UmockdevBed.h"

#include <umockdev.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Flattens the pairs to name, value, name, value and a closing null, so no pairs at all still give
// a valid, empty list. The pointers refer into the given pairs, which must outlive the result and
// stay unchanged.
std::vector<char*> ToArgv(const UmockdevBed::Pairs& pairs)
{
    std::vector<char*> argv;
    for (const auto& p : pairs) {
        argv.push_back(const_cast<char*>(p.first.c_str()));
        argv.push_back(const_cast<char*>(p.second.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

// Pads to four lower-case digits, so 0x1 becomes 0001 and 0x7E2D becomes 7e2d. The mask drops
// higher bits, which keeps the text within the buffer.
std::string Hex4(unsigned v)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", v & 0xFFFF);
    return text;
}

} // namespace

UmockdevBed::UmockdevBed()
    : iBed(umockdev_testbed_new())
{
}

UmockdevBed::~UmockdevBed()
{
    g_object_unref(iBed);
}

bool UmockdevBed::InMockEnvironment()
{
    // The library's own test only answers once a test bed exists.
    const char* preload = std::getenv("LD_PRELOAD");
    // Reads only the environment, so it can be asked before a test bed is made. An unset variable
    // gives null and ends the test before strstr() sees it.
    return preload && std::strstr(preload, "libumockdev-preload");
}

std::string UmockdevBed::AddDevice(const std::string& subsystem, const std::string& name, const std::string& parent,
                                   const Pairs& attributes, const Pairs& properties)
{
    std::vector<char*> attrs = ToArgv(attributes);
    std::vector<char*> props = ToArgv(properties);
    // An empty parent is passed as null, which puts the device at the top of the tree. The
    // returned path is owned here, so it is copied before it is freed; a null path becomes an
    // empty string.
    gchar* path = umockdev_testbed_add_devicev(iBed, subsystem.c_str(), name.c_str(),
                                               parent.empty() ? nullptr : parent.c_str(), attrs.data(), props.data());
    std::string result = path ? path : "";
    g_free(path);
    return result;
}

void UmockdevBed::SetBinaryAttribute(const std::string& path, const std::string& name, const std::vector<unsigned char>& bytes)
{
    // The size goes along because the bytes may contain zeros, which would end a text value early.
    umockdev_testbed_set_attribute_binary(iBed, path.c_str(), name.c_str(), const_cast<guint8*>(bytes.data()),
                                          int(bytes.size()));
}

void UmockdevBed::Unplug(const std::string& path)
{
    // The event goes out first, while the path still names an existing device.
    umockdev_testbed_uevent(iBed, path.c_str(), "remove");
    umockdev_testbed_remove_device(iBed, path.c_str());
}

void UmockdevBed::Uevent(const std::string& path, const std::string& action)
{
    umockdev_testbed_uevent(iBed, path.c_str(), action.c_str());
}

std::string UmockdevBed::AddUsbDevice(const std::string& name, unsigned vendor, unsigned product, const char* serial,
                                      int configurations)
{
    Pairs attributes { { "idVendor", Hex4(vendor) }, { "idProduct", Hex4(product) },
                       { "bNumConfigurations", std::to_string(configurations) }, { "bConfigurationValue", "1" } };
    // Null leaves the attribute out, whereas an empty string would create an empty one.
    if (serial)
        attributes.push_back({ "serial", serial });
    const std::string product3 = Hex4(vendor).substr(0) + "/" + Hex4(product) + "/100";
    const std::string path = AddDevice("usb", name, "", attributes,
                                       { { "DEVTYPE", "usb_device" }, { "PRODUCT", product3 } });
    // Device descriptor (18 bytes), then one 9-byte configuration each.
    std::vector<unsigned char> descriptors { 18, 1, 0, 2, 0, 0, 0, 64,
                                             (unsigned char)(vendor & 0xFF), (unsigned char)(vendor >> 8),
                                             (unsigned char)(product & 0xFF), (unsigned char)(product >> 8),
                                             0, 1, 1, 2, 3, (unsigned char)configurations };
    // Each block gives its own total length as 9, so no interface descriptors follow, and carries
    // its configuration value i. Two configurations make 18 + 2 * 9 = 36 bytes, in line with the
    // count that ends the device descriptor.
    for (int i = 1; i <= configurations; ++i) {
        const unsigned char config[] = { 9, 2, 9, 0, 0, (unsigned char)i, 0, 0x80, 50 };
        descriptors.insert(descriptors.end(), config, config + 9);
    }
    SetBinaryAttribute(path, "descriptors", descriptors);
    return path;
}

std::string UmockdevBed::AddNetworkChild(const std::string& device, const std::string& interfaceName)
{
    // Takes the last path component, so a device path ending in /1-1 gives the interface 1-1:2.0.
    const std::string base = device.substr(device.rfind('/') + 1);
    const std::string intf = AddDevice("usb", base + ":2.0", device, { { "bInterfaceClass", "02" } },
                                       { { "DEVTYPE", "usb_interface" } });
    // The hardware address is the same for every child, so only the interface name tells two of
    // them apart.
    return AddDevice("net", interfaceName, intf, { { "address", "02:00:00:00:00:01" } },
                     { { "INTERFACE", interfaceName } });
}

std::vector<std::string> UmockdevBed::AddStorageUnits(const std::string& device, int host,
                                                      const std::vector<long>& sizes, char firstDiskLetter)
{
    const std::string base = device.substr(device.rfind('/') + 1);
    const std::string intf = AddDevice("usb", base + ":1.0", device, { { "bInterfaceClass", "08" } },
                                       { { "DEVTYPE", "usb_interface" } });
    const std::string hostName = "host" + std::to_string(host);
    const std::string hostPath = AddDevice("scsi", hostName, intf, {}, { { "DEVTYPE", "scsi_host" } });
    const std::string target = "target" + std::to_string(host) + ":0:0";
    const std::string targetPath = AddDevice("scsi", target, hostPath, {}, { { "DEVTYPE", "scsi_target" } });
    std::vector<std::string> disks;
    // The letter moves on only when a disk is made. Sizes 100, -1, 200 starting at b give sdb for
    // unit 0, nothing for unit 1 and sdc for unit 2, so positions in the result need not match
    // unit numbers.
    char letter = firstDiskLetter;
    for (size_t lun = 0; lun < sizes.size(); ++lun) {
        const std::string unit = std::to_string(host) + ":0:0:" + std::to_string(lun);
        const std::string unitPath = AddDevice("scsi", unit, targetPath,
                                               { { "vendor", "VORLIX  " }, { "model", "CARD " + std::to_string(lun) + "    " } },
                                               { { "DEVTYPE", "scsi_device" } });
        // The SCSI unit itself stays, but without a disk. A size of 0 still gets one.
        if (sizes[lun] < 0)
            continue;
        const std::string diskName = std::string("sd") + letter++;
        const std::string disk = AddDevice("block", diskName, unitPath, { { "size", std::to_string(sizes[lun]) } },
                                           { { "DEVTYPE", "disk" } });
        // Must come before the push_back below: the list is empty only for the first disk made,
        // which may belong to a later unit if the earlier ones have none.
        if (disks.empty())
            AddDevice("block", diskName + "1", disk, { { "size", std::to_string(sizes[lun]) } },
                      { { "DEVTYPE", "partition" } });
        disks.push_back(disk);
    }
    return disks;
}
