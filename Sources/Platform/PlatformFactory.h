#pragma once

#include <QMutex>
#include <QMutexLocker>

#include <functional>
#include <memory>
#include <utility>

// How a platform stand-in is made and how a test puts a fake in its place.
// Every stand-in of this folder follows the same pattern: the admin runner,
// file attributes, keychain, network configuration, power events, system
// facts, TCP peer owner, USB registry and volume table, the application shell
// and the window levels. (The login items are the login-item helper's own,
// in Sources/VorlixCaretakerLoginMac; the tray icon is the program's own
// (Sources/RovantaDizidov: its StatusNotifier item, or Qt's tray); the package
// installer is a program of its own, started through the admin runner.)
//
//   1. One interface class in namespace Platform, exported with the export
//      macro of its library (PLATFORM_EXPORT, PLATFORMDBUS_EXPORT,
//      PLATFORMUSB_EXPORT or PLATFORMUI_EXPORT: see CMakeLists.txt for which
//      stand-in lives where), whose header documents the contract: what each call
//      answers, on which thread notices arrive, the "nothing" value of each
//      failure. It declares
//          using Factory = std::function<std::shared_ptr<Interface>()>;
//          static std::shared_ptr<Interface> Create();
//          static Factory SetFactory(Factory factory); // gives the previous one
//   2. A Linux back end (a class of its own, in its own files) that Create()
//      makes when no factory is installed. A back end with process-wide state
//      (a keyring session, a cache) is made once and shared:
//      PlatformFactory<I>::Shared<Default>() instead of Create<Default>().
//   3. A fake in the test-only library PlatformFakes, which tests drive.
//   4. Create() and SetFactory() are defined in the interface's own .cpp file
//      and nowhere else: that file, in the one shared library of the
//      stand-in (libPlatform, or libPlatformDBus, libPlatformUsb, libPlatformUi
//      for back ends that need D-Bus, libudev or the GUI), is where the
//      installed factory lives. (Symbols are hidden by default, so
//      an instantiation of PlatformFactory<I> in another library would hold
//      a second, separate factory.)
//   5. Callers always go through Interface::Create(); production code never
//      installs a factory. A test installs its fake for a scope:
//          auto fake = std::make_shared<Platform::FakeUsbRegistry>();
//          Platform::ScopedFactory<Platform::UsbRegistry> guard(fake);
//      and the previous factory (normally none: the machine's back end) is
//      back when the guard goes.

namespace Platform {

// The Create()/SetFactory() pair of a platform interface. Create() gives what
// the installed factory makes (tests install one that makes a fake), or else
// the machine's back end. Call these from the interface's own source file
// only (see above). Thread-safe: a factory may be installed while other
// threads create objects.
template <class Interface>
class PlatformFactory
{
public:
    using Factory = std::function<std::shared_ptr<Interface>()>;

    // A new Default for every call unless a factory is installed.
    template <class Default>
    static std::shared_ptr<Interface> Create()
    {
        if (Factory factory = Installed())
            return factory();
        return std::make_shared<Default>();
    }

    // One Default for the whole process unless a factory is installed.
    template <class Default>
    static std::shared_ptr<Interface> Shared()
    {
        if (Factory factory = Installed())
            return factory();
        static const std::shared_ptr<Interface> machine = std::make_shared<Default>();
        return machine;
    }

    // Installs the factory (an empty one restores the machine's back end) and
    // gives the one it replaces.
    static Factory Set(Factory factory)
    {
        QMutexLocker locker(&State().mutex);
        std::swap(State().factory, factory);
        return factory;
    }

private:
    struct Slot
    {
        QMutex mutex;
        Factory factory;
    };
    static Slot& State()
    {
        static Slot slot;
        return slot;
    }
    static Factory Installed()
    {
        QMutexLocker locker(&State().mutex);
        return State().factory;
    }
};

// Installs a factory for an interface for the lifetime of the guard (tests);
// the factory installed before is put back at the end.
template <class Interface>
class ScopedFactory
{
public:
    using Factory = std::function<std::shared_ptr<Interface>()>;

    explicit ScopedFactory(Factory factory)
        : iPrevious(Interface::SetFactory(std::move(factory)))
    {
    }
    // Every Create() gives this one object.
    explicit ScopedFactory(std::shared_ptr<Interface> object)
        : ScopedFactory(Factory([object] { return object; }))
    {
    }
    // Every Create() gives this object, which the caller keeps alive while
    // the guard exists.
    explicit ScopedFactory(Interface& object)
        : ScopedFactory(std::shared_ptr<Interface>(&object, [](Interface*) {}))
    {
    }
    ~ScopedFactory() { Interface::SetFactory(std::move(iPrevious)); }

    ScopedFactory(const ScopedFactory&) = delete;
    ScopedFactory& operator=(const ScopedFactory&) = delete;

private:
    Factory iPrevious;
};

} // namespace Platform
