/*
 * Gives the settings interface its virtual destructor, defined out of line.
 */
#include "IIniFileBase.h"

IIniFileBase::~IIniFileBase() = default;
