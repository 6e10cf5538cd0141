#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace Platform {

// The Create()/SetFactory() pair of a platform interface. Create() gives what
// the installed factory makes (tests install one that makes a fake), or else
// a new Default, the machine's back end. Call both from the interface's own
// source file only, so that the installed factory is kept in one place.
template <class Interface>
class PlatformFactory
{
public:
    using Factory = std::function<std::shared_ptr<Interface>()>;

    template <class Default>
    static std::shared_ptr<Interface> Create()
    {
        if (Installed())
            return Installed()();
        return std::make_shared<Default>();
    }

    static void Set(Factory factory) { Installed() = std::move(factory); }

private:
    static Factory& Installed()
    {
        static Factory factory;
        return factory;
    }
};

} // namespace Platform
