/*
 * Gives the login item list interface its out-of-line virtual destructor, nothing more.
 */
#include "LoginItems.h"

LoginItems::~LoginItems() = default;
