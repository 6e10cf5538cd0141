#pragma once

#include "EthernetManagerDelegate.h"

// The relay worker's delegate of a NavLinkV6Manager (EthernetManagerDelegate).
class EthernetManagerV6Delegate final : public EthernetManagerDelegate
{
public:
    using EthernetManagerDelegate::EthernetManagerDelegate;
};
