"""Reader and writer of the model weights file (pure Python 3 standard library).

Format (all little-endian):
    magic   4 bytes  b"TVMW"
    version uint32   1
    count   uint32   number of tensors
    count times:
        name_len uint16, name (ASCII, name_len bytes, no terminator)
        n, h, w, c int32 extents (weight: out, kh, kw, in; bias: 1, 1, 1, ch;
                   fully connected: 1, inputs, outputs, 1)
        n*h*w*c uint16 IEEE 754 binary16 bit patterns in NCHW order
        ([n][c][h][w]; for the fully connected weight [inputs][outputs])
Tensors may appear in any order.
"""

import struct
from array import array

MAGIC = b"TVMW"
VERSION = 1


def write(path, tensors):
    """tensors: iterable of (name, (n, h, w, c), bytes of n*h*w*c binary16 LE)."""
    tensors = list(tensors)
    with open(path, "wb") as f:
        f.write(MAGIC + struct.pack("<II", VERSION, len(tensors)))
        for name, shape, data in tensors:
            raw = name.encode("ascii")
            count = shape[0] * shape[1] * shape[2] * shape[3]
            if len(data) != 2 * count:
                raise ValueError("%s: %d bytes for %d values" % (name, len(data), count))
            f.write(struct.pack("<H", len(raw)) + raw + struct.pack("<4i", *shape))
            f.write(data)


def read(path):
    """Returns {name: ((n, h, w, c), array('H') of bit patterns)}."""
    with open(path, "rb") as f:
        blob = f.read()
    if blob[:4] != MAGIC:
        raise ValueError("%s: not a weights file" % path)
    version, count = struct.unpack_from("<II", blob, 4)
    if version != VERSION:
        raise ValueError("%s: version %d, expected %d" % (path, version, VERSION))
    pos = 12
    out = {}
    for _ in range(count):
        (name_len,) = struct.unpack_from("<H", blob, pos)
        pos += 2
        name = blob[pos:pos + name_len].decode("ascii")
        pos += name_len
        shape = struct.unpack_from("<4i", blob, pos)
        pos += 16
        n = shape[0] * shape[1] * shape[2] * shape[3]
        values = array("H")
        values.frombytes(blob[pos:pos + 2 * n])
        if len(values) != n:
            raise ValueError("%s: %s truncated" % (path, name))
        if struct.pack("=H", 1) != struct.pack("<H", 1):
            values.byteswap()
        pos += 2 * n
        if name in out:
            raise ValueError("%s: %s appears twice" % (path, name))
        out[name] = (tuple(shape), values)
    if pos != len(blob):
        raise ValueError("%s: %d trailing bytes" % (path, len(blob) - pos))
    return out
