/*
 * Gives the console user interface its out-of-line virtual destructor, nothing more.
 */
#include "ConsoleUser.h"

ConsoleUser::~ConsoleUser() = default;
