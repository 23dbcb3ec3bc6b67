#pragma once

/** The room the voices are heard in: none (each space exactly as it is
    without one), a studio or a hall. */
enum class Room
{
    dry,
    studio,
    hall
};
