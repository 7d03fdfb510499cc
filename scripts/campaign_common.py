"""What the damaged-input campaigns share: the paths, the build of a campaign
host over the library, and the mutation of a good input."""

import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build")
CLANG = "/usr/lib/llvm-22/bin/clang-22"


def build_host(work, name, flags=()):
    host = os.path.join(work, name)
    subprocess.run([CLANG, "-O1", *flags, "-I", os.path.join(ROOT, "include"),
                    os.path.join(ROOT, "scripts", name + ".c"),
                    "-L", BUILD, "-lzelto-llvm-23", "-Wl,-rpath," + BUILD,
                    "-o", host], check=True)
    return host


def mutate(data, rng):
    data = bytearray(data)
    kind = rng.randrange(4)
    if kind == 0:
        for _ in range(rng.randint(1, 8)):
            i = rng.randrange(len(data))
            data[i] ^= 1 << rng.randrange(8)
    elif kind == 1:
        for _ in range(rng.randint(1, 4)):
            i = rng.randrange(len(data) - 4)
            value = rng.choice([0, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000,
                                rng.getrandbits(32), len(data) + 1])
            data[i:i + 4] = value.to_bytes(4, "little")
    elif kind == 2:
        data = data[:rng.randrange(1, len(data))]
    else:
        i = rng.randrange(len(data))
        n = rng.randint(1, 64)
        data[i:i] = data[i:i + n]
    return bytes(data)
