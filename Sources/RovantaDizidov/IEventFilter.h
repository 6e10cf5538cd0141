#pragma once

// An event filter's interface; AppNotifier answers false, nothing calls it.
class IEventFilter
{
public:
    virtual ~IEventFilter() = default;
    virtual bool IsFiltering() const = 0;
};
