/*
 * Holds the out-of-line definition of the interface's virtual destructor.
 */
#include "IPowerChange.h"

IPowerChange::~IPowerChange() = default;
