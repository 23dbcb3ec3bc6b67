#pragma once

/**
    A computer key held down must be one press until it is let go. The X
    server's key repeat sends a held key as a release and a new press, again
    and again; the framework takes a release for part of a repeat only when
    the press that follows has already arrived when it looks, which on a busy
    machine it often has not: the note ends and starts again, and each start
    stacks a new voice on the last one's release. The X keyboard extension
    can instead report a held key as presses alone (detectable key repeat),
    for one connection to the server: this asks for it on the framework's.
*/
namespace KeyRepeat
{
    /** Message thread, once a window is open: asks the X server to report held
        keys as held. Where there is no X connection, or the server cannot, it
        does nothing. */
    void reportHeldKeysAsHeld();
}
