/*
 * Supplies the empty base destructor that each filter's destruction ends in.
 */
#include "IUrlRewriteFilter.h"

IUrlRewriteFilter::~IUrlRewriteFilter() = default;
