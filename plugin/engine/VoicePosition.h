#pragma once

/** Where a voice is in the space around the listener: x from -1 (left) to +1
    (right), y from -1 (down) to +1 (up), z from -1 (far) to +1 (near). */
struct VoicePosition
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
};
