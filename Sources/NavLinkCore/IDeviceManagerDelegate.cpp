/*
 * Keeps the interface's destructor, defined out of line, in this library.
 */
#include "IDeviceManagerDelegate.h"

IDeviceManagerDelegate::~IDeviceManagerDelegate() = default;
