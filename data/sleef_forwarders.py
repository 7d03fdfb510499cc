#!/usr/bin/env python3
"""Writes the SLEEF forwarders of the shared image.

`source` writes, for one architecture, a C file with one forwarder per SLEEF
function that both the architecture's sleef.h declares and its libsleef.so
exports, less the forms no lookup makes, and per float ldexp and ilogb that
the library exports without a prototype: a function of SLEEF's name that
calls the library's function and returns its result. `merge` takes the three
architectures' forwarders as clang compiled them and writes the IR that goes
into the image: one function per name and signature, without target
attributes. `table` writes, for the architecture the library runs on, a C
table of the forwarded functions' addresses in the library, sorted by name,
through which the JIT binds the copies' calls.
"""

import argparse
import re
import subprocess
import sys

# The library's function as the forwarders call it: its SLEEF name behind this
# prefix, since the forwarder holds the SLEEF name itself. Whoever copies a
# forwarder out of the image drops the prefix, and the platform's mangling then
# gives the library's symbol. Keep in step with interface/EmbeddedModules.h.
CALLEE_PREFIX = "sleef.callee."

# A forwarder whose signature on an Arm architecture differs from the one
# under the plain SLEEF name (x86-64's, where both exist) is kept under the
# architecture's prefix. Keep in step with interface/EmbeddedModules.h.
ARCH_PREFIX = {"x86_64": None, "aarch64": "aarch64.", "armhf": "arm."}

# Instruction sets never asked for: FMA4, AVX-512, SVE, and the FMA builds of
# the scalar and 32-bit Neon functions.
EXCLUDED_ISAS = {"fma4", "avx512f", "avx512fnofma", "sve", "svenofma",
                 "purecfma", "neonvfpv4"}
ISAS = ("avx2128", "avx2", "avx512fnofma", "avx512f", "avx", "sse2", "sse4",
        "fma4", "advsimdnofma", "advsimd", "neonvfpv4", "neon", "purecfma",
        "purec", "svenofma", "sve")
ISA_SUFFIX = re.compile(r"_?(" + "|".join(ISAS) + r")$")
# The ISA-less 16-float and 8-double dispatchers serve AVX-512 only.
AVX512_WIDTH = re.compile(r"^Sleef_(?:cinz_)?[A-Za-z0-9]+?(?:f16|d8)(?:_u\d+)?$")

PROTOTYPE = re.compile(
    r"^IMPORT\s+(?P<ret>[\w\s*]+?)\s*\b(?P<name>Sleef_\w+)"
    r"\((?P<params>[^)]*)\);", re.M)
TYPE_WORDS = {"void", "int", "float", "double", "long", "char", "short",
              "unsigned", "signed", "const"}

# The float ldexp and ilogb functions that the library exports without a
# prototype, by width: (float vector, int32 vector of the same lane count).
# The integer vector is a vector of i32 lanes, so a caller passes lanes.
HANDWRITTEN_TYPES = {
    "x86_64": {"1": ("float", "int32_t"),
               "4": ("__m128", "zelto_int32x4"),
               "8": ("__m256", "zelto_int32x8")},
    "aarch64": {"1": ("float", "int32_t"),
                "4": ("float32x4_t", "int32x4_t")},
    "armhf": {"1": ("float", "int32_t"),
              "4": ("float32x4_t", "int32x4_t")},
}
HANDWRITTEN = re.compile(r"^Sleef_(?:cinz_)?(ldexp|ilogb)f(\d*)(?:_(\w+))?$")
# AVX passes and returns its 8-lane integer vector as a pair of 128-bit
# halves in memory, which a caller holding one vector cannot form.
HANDWRITTEN_EXCLUDED_ISAS = {"avx"}


def is_excluded(name):
    if name.startswith("Sleef_finz_"):
        return True
    isa = ISA_SUFFIX.search(name)
    if isa:
        return isa.group(1) in EXCLUDED_ISAS
    return bool(AVX512_WIDTH.match(name))


def is_type_word(token):
    return (token in TYPE_WORDS or token.endswith("_t")
            or token.startswith(("__m", "Sleef_", "sv", "zelto_")))


def split_parameter(text, index):
    """Returns the parameter's declaration under the name a<index>."""
    text = " ".join(text.split())
    match = re.match(r"^(.*?)\s*\b([A-Za-z_]\w*)\s*(\[\d*\])?$", text)
    if match and match.group(1) and not is_type_word(match.group(2)):
        # A named parameter: "float d", "void *ptr", "int32_t out[4]".
        return "%s a%d%s" % (match.group(1), index, match.group(3) or "")
    if not all(is_type_word(t) for t in re.findall(r"\w+", text)):
        sys.exit("sleef_forwarders: cannot read the parameter '%s'" % text)
    return "%s a%d" % (text, index)


def read_prototypes(header):
    prototypes = {}
    for match in PROTOTYPE.finditer(open(header).read()):
        params = match.group("params").strip()
        params = [] if params in ("", "void") else params.split(",")
        prototypes[match.group("name")] = (
            " ".join(match.group("ret").split()),
            [split_parameter(p, i) for i, p in enumerate(params)])
    return prototypes


def read_exports(nm, library):
    out = subprocess.run([nm, "-D", "--defined-only", library],
                         check=True, capture_output=True, text=True).stdout
    return {line.split()[-1] for line in out.splitlines()
            if line.split() and line.split()[-1].startswith("Sleef_")}


def handwritten_prototype(arch, name):
    match = HANDWRITTEN.match(name)
    if not match or match.group(3) in HANDWRITTEN_EXCLUDED_ISAS:
        return None
    stem, width = match.group(1), match.group(2) or "1"
    types = HANDWRITTEN_TYPES[arch].get(width)
    if not types:
        return None
    vector, integers = types
    if stem == "ldexp":
        return (vector, ["%s a0" % vector, "%s a1" % integers])
    return (integers, ["%s a0" % vector])


def forwarded_functions(args):
    prototypes = read_prototypes(args.header)
    exports = read_exports(args.nm, args.library)
    functions = {}
    for name in sorted(exports):
        if is_excluded(name):
            continue
        prototype = prototypes.get(name) or handwritten_prototype(args.arch,
                                                                  name)
        if prototype:
            functions[name] = prototype
    return functions


def write_table(args):
    names = sorted(forwarded_functions(args))
    lines = [
        "/* Generated by data/sleef_forwarders.py from %s and %s. */" %
        (args.header, args.library),
        "#include \"SleefSymbols.h\"",
        "",
        "/* Declared without their types, which only the forwarders read. */",
    ]
    lines += ["void %s(void);" % name for name in names]
    lines += ["", "const struct ZeltoSleefSymbol zeltoSleefSymbols[] = {"]
    lines += ['    {"%s", (void *)&%s},' % (name, name) for name in names]
    lines += ["};",
              "const unsigned zeltoSleefSymbolCount = %d;" % len(names)]
    with open(args.output, "w") as out:
        out.write("\n".join(lines) + "\n")


def write_source(args):
    functions = forwarded_functions(args)

    lines = [
        "/* Generated by data/sleef_forwarders.py from %s and %s. */" %
        (args.header, args.library),
        "#include <sleef.h>",
        "typedef int32_t zelto_int32x4 __attribute__((vector_size(16)));",
        "typedef int32_t zelto_int32x8 __attribute__((vector_size(32)));",
    ]
    for name, (ret, params) in functions.items():
        names = ", ".join("a%d" % i for i in range(len(params)))
        signature = ", ".join(params) or "void"
        # The callee's type, written without the parameter names.
        callee_params = ", ".join(
            re.sub(r"\ba\d+\b", "", p).strip() for p in params) or "void"
        lines.append('%s zelto_callee_%s(%s) __asm__("%s%s");' %
                     (ret, name, callee_params, CALLEE_PREFIX, name))
        body = ("zelto_callee_%s(%s);" % (name, names) if ret == "void" else
                "return zelto_callee_%s(%s);" % (name, names))
        lines.append("%s %s(%s) { %s }" % (ret, name, signature, body))
    with open(args.output, "w") as out:
        out.write("\n".join(lines) + "\n")


# ---- merge -----------------------------------------------------------------

GLOBAL_NAME = r'@("[^"]*"|[\w.$]+)'
DEFINE = re.compile(r"^define [^@]*" + GLOBAL_NAME + r"\(")
DECLARE = re.compile(r"^declare [^@]*" + GLOBAL_NAME + r"\(")
STRUCT_DEF = re.compile(r"^(%[\w.]+) = type (.*)$")
TARGET_ATTRIBUTE = re.compile(
    r'\s*"(?:target-cpu|target-features|tune-cpu)"="[^"]*"')


class IRFile:
    """The parts of clang's IR text for the forwarders that the merge reads
    and rewrites: one definition per forwarder, the callees' declarations,
    named struct types and attribute groups."""

    def __init__(self, path):
        self.header, self.structs, self.tail = [], {}, []
        self.functions, self.declarations = {}, {}
        lines = open(path).read().splitlines()
        i = 0
        while i < len(lines):
            line = lines[i]
            define, declare = DEFINE.match(line), DECLARE.match(line)
            struct = STRUCT_DEF.match(line)
            if define:
                end = lines.index("}", i)
                self.functions[define.group(1)] = lines[i:end + 1]
                i = end
            elif declare:
                self.declarations[declare.group(1)] = line
            elif struct:
                self.structs[struct.group(1)] = struct.group(2)
                self.header.append(line)
            elif line.startswith(("target ", "source_filename")):
                self.header.append(line)
            elif line.startswith(("attributes #", "!")):
                self.tail.append(line)
            i += 1

    def expand_structs(self, text):
        """The text with every named type replaced by its body, so that
        signatures of different files compare by layout."""
        while True:
            expanded = re.sub(r"%[A-Za-z_][\w.]*",
                              lambda m: self.structs.get(m.group(0),
                                                         m.group(0)), text)
            if expanded == text:
                return text
            text = expanded

    def signature(self, name):
        """The definition's first line without the function's name, value
        names and attribute groups: what a caller must match."""
        line = self.functions[name][0]
        line = line.replace("@%s(" % name, "(", 1)
        line = re.sub(r" %\d+([,)])", r"\1", line)
        line = re.sub(r" #\d+", "", line)
        return self.expand_structs(line.rstrip(" {"))


def check_forwarder(name, body):
    instructions = body[1:-1]
    if (len(instructions) != 2 or " call " not in instructions[0]
            or not instructions[1].lstrip().startswith("ret ")):
        sys.exit("sleef_forwarders: %s is not one call and a return" % name)


def rename(line, old, new):
    return line.replace("@%s(" % old, '@"%s"(' % new)


def merge(args):
    files = [IRFile(path) for path in args.inputs]
    plain = {}  # name -> the signature kept under the plain name
    for arch, ir, output in zip(args.archs, files, args.outputs):
        lines = list(ir.header)
        callees = set()
        marked = 0
        for name, body in ir.functions.items():
            check_forwarder(name, body)
            signature = ir.signature(name)
            if name not in plain:
                plain[name] = signature
                image_name = name
            elif plain[name] == signature:
                continue  # The plain forwarder serves this architecture too.
            elif ARCH_PREFIX[arch]:
                image_name = ARCH_PREFIX[arch] + name
                marked += 1
            else:
                sys.exit("sleef_forwarders: %s declared twice" % name)
            callee = CALLEE_PREFIX + name
            callees.add(callee)
            body = [rename(body[0], name, image_name),
                    rename(body[1], callee, CALLEE_PREFIX + image_name)
                    ] + body[2:]
            lines += [""] + body
            lines.append(rename(ir.declarations[callee], callee,
                                CALLEE_PREFIX + image_name))
        for line in ir.tail:
            if line.startswith("attributes #"):
                lines.append(TARGET_ATTRIBUTE.sub("", line))
            elif not line.startswith("!llvm."):
                lines.append(line)
        with open(output, "w") as out:
            out.write("\n".join(lines) + "\n")
        print("sleef_forwarders: %s: %d forwarders, %d of them under an "
              "architecture's name" % (arch, len(callees), marked))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    commands = parser.add_subparsers(dest="command", required=True)
    for command in ("source", "table"):
        parsed = commands.add_parser(command)
        parsed.add_argument("--arch", required=True, choices=list(ARCH_PREFIX))
        parsed.add_argument("--header", required=True)
        parsed.add_argument("--library", required=True)
        parsed.add_argument("--nm", required=True)
        parsed.add_argument("--output", required=True)
    merged = commands.add_parser("merge")
    merged.add_argument("--archs", nargs="+", required=True)
    merged.add_argument("--inputs", nargs="+", required=True)
    merged.add_argument("--outputs", nargs="+", required=True)
    args = parser.parse_args()
    {"source": write_source, "table": write_table,
     "merge": merge}[args.command](args)


if __name__ == "__main__":
    main()
