#pragma once

#include "EthernetManagerV56Delegate.h"

// The relay worker's delegate of a NavLinkV5Manager (EthernetManagerV56Delegate).
class EthernetManagerV5Delegate final : public EthernetManagerV56Delegate
{
public:
    using EthernetManagerV56Delegate::EthernetManagerV56Delegate;
};
