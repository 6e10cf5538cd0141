#pragma once

#include "EthernetManagerDelegate.h"

// The relay worker's delegate of a NavLinkV5Manager (EthernetManagerDelegate).
class EthernetManagerV5Delegate final : public EthernetManagerDelegate
{
public:
    using EthernetManagerDelegate::EthernetManagerDelegate;
};
