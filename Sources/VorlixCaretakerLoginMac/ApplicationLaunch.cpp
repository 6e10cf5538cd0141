/*
 * Gives the launch interface its out-of-line virtual destructor, nothing more.
 */
#include "ApplicationLaunch.h"

ApplicationLaunch::~ApplicationLaunch() = default;
