/*
 * Keeps the interface's empty virtual destructor out of the header.
 */
#include "ISecureStorage.h"

ISecureStorage::~ISecureStorage() = default;
