#!/usr/bin/env python3
"""The plug-in's state blob as hosts carry it, for the end-to-end tests.

    juce_state.py encode XML   prints the blob for that XML document in the
                               framework's base-64 text (as the standalone's
                               settings file and the LV2 state hold it)
    juce_state.py decode TEXT  prints the XML document inside such a text
"""
import struct
import sys

# The framework's own base-64 alphabet, six bits at a time, least significant first.
TABLE = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def blob_from_xml(xml: str) -> bytes:
    text = xml.encode("utf-8")
    return b"VC2!" + struct.pack("<I", len(text)) + text + b"\0"


def encode(data: bytes) -> str:
    bits = int.from_bytes(data, "little")
    num_chars = (len(data) * 8 + 5) // 6
    return f"{len(data)}." + "".join(TABLE[(bits >> (6 * i)) & 63] for i in range(num_chars))


def decode(text: str) -> bytes:
    size, _, chars = text.strip().partition(".")
    bits = 0
    for i, c in enumerate(chars):
        bits |= TABLE.index(c) << (6 * i)
    return (bits & ((1 << (8 * int(size))) - 1)).to_bytes(int(size), "little")


if __name__ == "__main__":
    command, argument = sys.argv[1], sys.argv[2]
    if command == "encode":
        print(encode(blob_from_xml(argument)))
    elif command == "decode":
        blob = decode(argument)
        assert blob[:4] == b"VC2!", "not a state blob"
        (length,) = struct.unpack("<I", blob[4:8])
        print(blob[8:8 + length].decode("utf-8"))
    else:
        sys.exit(__doc__)
