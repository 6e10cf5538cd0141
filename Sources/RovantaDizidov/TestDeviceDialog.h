#pragma once

#include "RoundDialog.h"

class DeviceNav;

// A small popup for trying the program without USB hardware: it fakes the
// arrival or removal of a network-attached device (product 0x564C) from
// three fields, MUID, USB id and IP address. The main program creates none;
// a test tool that wants one connects deviceArrival and deviceRemoval.
//
// The fields start as "TB0000K00001", "usbid" and "169.254.255.1"; the
// constructor replaces each one by the given device's MUID, USB id and its
// IP address from the device status store, where that is not empty.
//
// "Dizidov" stores the IP address field as the device's address in the
// status store and emits deviceArrival with a record of the MUID and USB id
// fields; "Disconnect" clears the address and emits deviceRemoval with a
// record of the MUID field and an empty USB id; every button ends with
// closeDialog, which the owner answers by closing the dialog. The dialog
// fades out when the pointer has left it and then emits closeDialog; it
// cannot be dragged. Main thread.
class TestDeviceDialog : public RoundDialog
{
    Q_OBJECT

public:
    explicit TestDeviceDialog(const DeviceNav& aDevice, QWidget* aParent = nullptr);
    ~TestDeviceDialog() override;

signals:
    void deviceArrival(const DeviceNav& theDevice);
    void deviceRemoval(const DeviceNav& theDevice);

private slots:
    void onDizidov();
    void onDisconnect();
    void onExit();

private:
    struct Form;
    Form* ui;
};
