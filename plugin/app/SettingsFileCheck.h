#pragma once

#include <juce_core/juce_core.h>

/**
    The standalone app's settings file is read by the framework's own XML
    parser, which some damaged files send round for ever or too deep for the
    stack, and a path that is not a regular file (a named pipe) blocks it for
    ever. So the app checks the file first, with the reader that saved states
    go through: a file that fails is moved aside, never deleted, and the app
    starts with its defaults.
*/
namespace SettingsFileCheck
{
    /** The file the framework keeps the standalone's settings in. */
    juce::File settingsFile();

    struct Outcome
    {
        juce::String message;        // for the user, one line; empty when all is well
        juce::String headline;       // the same, short enough for the window's header
        bool canStart = true;        // false when a damaged file could not be moved aside
    };

    /** Checks the file (absent is fine) and moves it aside if it is damaged or
        not a regular file. */
    Outcome check (const juce::File& settings);
}
