// The standalone app's entry point: the framework's own, after two checks. The
// framework's window code dereferences a missing display, so without one the
// app would die with a segmentation fault instead of saying what is wrong; and
// its settings file is looked at before the framework parses it.
#include "SettingsFileCheck.h"
#include "StartupNotice.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>
#include <iostream>
#include <string_view>

juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
    /** Whether an X display can be opened, asked of the X library the framework itself loads. */
    bool canOpenDisplay()
    {
        auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (x11 == nullptr)
            return false;

        using OpenDisplay = void* (*) (const char*);
        using CloseDisplay = int (*) (void*);
        auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
        auto closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay"));

        auto* display = openDisplay != nullptr ? openDisplay (nullptr) : nullptr;
        if (display != nullptr && closeDisplay != nullptr)
            closeDisplay (display);

        dlclose (x11);
        return display != nullptr;
    }
}

int main (int argc, char* argv[])
{
    // The two questions a command line asks of any program are answered before
    // anything looks for a display.
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view arg (argv[i]);
        if (arg == "--version")
        {
            std::cout << "qelvane " << QELVANE_VERSION << std::endl;
            return 0;
        }
        if (arg == "--help" || arg == "-h")
        {
            std::cout << "usage: qelvane [--version] [--help]\n"
                         "Opens the qelvane synthesiser's window and plays through JACK or ALSA;\n"
                         "the audio and MIDI setup is in its Options menu. See qelvane(1)." << std::endl;
            return 0;
        }
    }

    if (! canOpenDisplay())
    {
        std::cerr << "qelvane needs a graphical display and cannot open one here"
                     " (is DISPLAY set?); qelvane-render plays MIDI into a WAV file without one" << std::endl;
        return 1;
    }

    const auto settings = SettingsFileCheck::check (SettingsFileCheck::settingsFile());

    if (settings.message.isNotEmpty())
        std::cerr << "qelvane: " << settings.message << std::endl;

    if (! settings.canStart)
        return 1;

    StartupNotice::post (settings.headline);

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
