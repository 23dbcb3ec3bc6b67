#pragma once

/** How the voices are placed in the output: today's pan and distance gain
    between two speakers, binaural for headphones, or AmbiX ambisonics. */
enum class Space
{
    stereo,
    headphones,
    ambisonics
};
