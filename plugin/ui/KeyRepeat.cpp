// The framework's X window system and its lock are declared only with its X headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "KeyRepeat.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

namespace KeyRepeat
{
    void reportHeldKeysAsHeld()
    {
       #if JUCE_LINUX || JUCE_BSD
        auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
        auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
        if (display == nullptr)
            return;

        // The framework loads libX11 at run time, and so does this, from it.
        using SetDetectable = Bool (*) (::Display*, Bool, Bool*);
        static const auto setDetectable = []() -> SetDetectable
        {
            if (auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
                return reinterpret_cast<SetDetectable> (dlsym (x11, "XkbSetDetectableAutoRepeat"));
            return nullptr;
        }();

        if (setDetectable == nullptr)
            return;

        const juce::XWindowSystemUtilities::ScopedXLock lock;
        Bool supported = False;
        setDetectable (display, True, &supported);
       #endif
    }
}
