/*
 * Defines the interface's virtual destructor, so implementations can be deleted through it.
 */
#include "ProcessIdentity.h"

ProcessIdentity::~ProcessIdentity() = default;
