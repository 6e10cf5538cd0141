#pragma once

#include "EthernetManagerV56Delegate.h"

// The relay worker's delegate of a NavLinkV6Manager (EthernetManagerV56Delegate).
class EthernetManagerV6Delegate final : public EthernetManagerV56Delegate
{
public:
    using EthernetManagerV56Delegate::EthernetManagerV56Delegate;
};
