#!/usr/bin/python3
"""Writes SOFA files of head responses for the tests, made from the dummy head
that Debian's libmysofa installs, in the same layout as that file:

    make_sofa.py dense N OUT.sofa     N directions spread evenly over the sphere
                                      (a Fibonacci lattice), each with the
                                      dummy head's response nearest to it,
                                      256 taps long
    make_sofa.py loud GAIN OUT.sofa   the dummy head with every direction but
                                      the front made GAIN times louder
    make_sofa.py delays LEVEL OUT.sofa  a head that only delays: each response
                                      an impulse of LEVEL where the dummy
                                      head's starts (its first sample within
                                      20 dB of its peak), in each ear
    make_sofa.py levels LEVEL OUT.sofa  the same, each impulse as high as the
                                      dummy head's response there is loud
                                      (its RMS), LEVEL on average
    make_sofa.py late LEVEL OUT.sofa  responses that start quietly and are
                                      loud later: an impulse of LEVEL on the
                                      first tap, one ten times as high 2.8 ms
                                      after it (at the file's rate)
"""
import math
import sys

import netCDF4
import numpy

DUMMY_HEAD = "/usr/share/libmysofa/default.sofa"
CHUNK = 512


def cartesian(positions):
    """SOFA's spherical positions (azimuth, elevation in degrees, distance) as unit vectors."""
    azimuth = numpy.radians(positions[:, 0])
    elevation = numpy.radians(positions[:, 1])
    return numpy.stack([numpy.cos(azimuth) * numpy.cos(elevation),
                        numpy.sin(azimuth) * numpy.cos(elevation),
                        numpy.sin(elevation)], axis=1)


def fibonacci_sphere(count):
    """Azimuths and elevations (degrees) of count points spread evenly over the sphere."""
    index = numpy.arange(count) + 0.5
    z = 1.0 - 2.0 * index / count
    azimuth = numpy.degrees(numpy.pi * (1.0 + math.sqrt(5.0)) * index) % 360.0
    return azimuth, numpy.degrees(numpy.arcsin(z))


def write_like(source, path, measurements, ir, positions):
    """A copy of the source file with other measurements: every variable along
    the measurement dimension M is taken from the arguments or repeated."""
    with netCDF4.Dataset(path, "w", format="NETCDF4") as out:
        out.setncatts({name: source.getncattr(name) for name in source.ncattrs()})
        for name, dimension in source.dimensions.items():
            size = measurements if name == "M" else ir.shape[2] if name == "N" else len(dimension)
            out.createDimension(name, size)

        for name, variable in source.variables.items():
            # Compressed as the dummy head's file is (which libmysofa reads), so that
            # a dense set stays under the 64 MiB a SOFA file may have.
            chunks = [min(size, CHUNK) for size in (out.dimensions[d].size for d in variable.dimensions)]
            copy = out.createVariable(name, variable.datatype, variable.dimensions, zlib=True, shuffle=True,
                                      complevel=1, chunksizes=chunks or None)
            copy.setncatts({a: variable.getncattr(a) for a in variable.ncattrs()})
            if name == "Data.IR":
                copy[:] = ir
            elif name == "SourcePosition":
                copy[:] = positions
            elif variable.dimensions and variable.dimensions[0] == "M":
                copy[:] = numpy.repeat(variable[:][:1], measurements, axis=0)
            else:
                copy[:] = variable[:]


def main():
    kind, amount, path = sys.argv[1], sys.argv[2], sys.argv[3]
    with netCDF4.Dataset(DUMMY_HEAD) as source:
        ir = numpy.array(source.variables["Data.IR"][:], dtype=numpy.float64)
        positions = numpy.array(source.variables["SourcePosition"][:], dtype=numpy.float64)

        if kind == "dense":
            count = int(amount)
            azimuth, elevation = fibonacci_sphere(count)
            wanted = numpy.stack([azimuth, elevation, numpy.full(count, positions[0, 2])], axis=1)
            nearest = numpy.argmax(cartesian(wanted) @ cartesian(positions).T, axis=1)
            write_like(source, path, count, ir[nearest, :, :256], wanted)
        elif kind == "loud":
            front = numpy.argmax(cartesian(positions)[:, 0])
            gains = numpy.full(len(positions), float(amount))
            gains[front] = 1.0
            write_like(source, path, len(positions), ir * gains[:, None, None], positions)
        elif kind in ("delays", "levels"):
            impulses = numpy.zeros_like(ir)
            peaks = numpy.abs(ir).max(axis=2, keepdims=True)
            onsets = numpy.argmax(numpy.abs(ir) >= 0.1 * peaks, axis=2)
            loudness = numpy.sqrt((ir ** 2).mean(axis=2))
            heights = loudness / loudness.mean() if kind == "levels" else numpy.ones_like(loudness)
            for m, r in numpy.ndindex(onsets.shape):
                impulses[m, r, onsets[m, r]] = float(amount) * heights[m, r]
            write_like(source, path, len(positions), impulses, positions)
        elif kind == "late":
            rate = float(source.variables["Data.SamplingRate"][:][0])
            impulses = numpy.zeros_like(ir)
            impulses[:, :, 0] = float(amount)
            impulses[:, :, int(round(0.0028 * rate))] = 10.0 * float(amount)
            write_like(source, path, len(positions), impulses, positions)
        else:
            sys.exit("unknown kind " + kind)


if __name__ == "__main__":
    main()
