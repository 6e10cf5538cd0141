/*
 * Defines the interface's only non-pure virtual function, its empty destructor.
 */
#include "IProxyPasswordStorage.h"

IProxyPasswordStorage::~IProxyPasswordStorage() = default;
