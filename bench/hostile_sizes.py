#!/usr/bin/env python3
"""Writes the files of bench/hostile_sizes.sh, each in a folder of its own
under the given folder: small geometry files whose declared sizes claim
gigabytes that their content does not hold; files whose real content needs
more memory than a run limited to 1 GiB can have (hundreds of thousands of
empty geometries, millions of list values); files whose packed payload is
2 GB of zeros, which no document begins with; and a valid ".tgi" to be
converted beside them. The enciphered ".tgc" is enciphered with the three
keys given (the configuration's "document_keys").

Usage: hostile_sizes.py OUTPUT_FOLDER KEY1 KEY2 KEY3
"""
import os
import random
import struct
import sys
import zlib

FNV_BASIS = 0xcbf29ce484222325
FNV_PRIME = 0x100000001b3
MASK64 = (1 << 64) - 1


def name_hash(name):
    """FNV-1a 64 over the name's bytes and its terminating NUL."""
    h = FNV_BASIS
    for b in name.encode() + b"\0":
        h = ((h ^ b) * FNV_PRIME) & MASK64
    return h


def u64(v):
    return struct.pack("<Q", v)


def u32(v):
    return struct.pack("<I", v)


def pad8(b):
    return b + b"\0" * (-len(b) % 8)


# ---- compressed property files (".tgi") ----

UINT64_ID = 0xF382702AD28E62BC
UINT32_ID = 0xC23E709884AF8C9E
UINT8_ID = 0x020202020256769E
COMPRESSED_ID = 0xB7EB3CB7C724FEB5
ROOT_HASH = 0xEC5F6D20CB86E3C3
OBJECT_HASH = 0x26D45B846B0825CE


def chunk(type_id, name, size, offset):
    return u64(type_id) + u64(name) + u64(size) + u64(offset)


def compressed_property_file(declared, packed):
    n = len(packed)
    padded = (32 + n + 7) // 8 * 8
    total = 224 + padded
    return b"".join([
        chunk(COMPRESSED_ID, ROOT_HASH, total, 32),
        chunk(COMPRESSED_ID, OBJECT_HASH, total - 32, 32),
        chunk(UINT64_ID, name_hash("SizeUncompressed"), 40, 40), u64(declared),
        chunk(UINT64_ID, name_hash("SizeCompressed"), 40, 40), u64(n),
        chunk(UINT32_ID, name_hash("ChecksumUncompressed"), 36, 40), u32(0), u32(0),
        chunk(UINT32_ID, name_hash("ChecksumCompressed"), 36, 40), u32(zlib.crc32(packed)), u32(0),
        chunk(UINT8_ID, name_hash("Compressed"), 32 + n, padded), packed, b"\0" * (padded - 32 - n),
    ])


# ---- node documents (".tgb", ".tgc") ----

K_FILE = 0x553CF4296AAB1EDC
K_GENERIC = 0x8556C55368CF7E85
K_UINT32 = 0xC23E709884AF8C9E
K_UINT64 = 0xF382702AD28E62BC
K_LIST_UINT8 = 0xAF71235123426888


def entry(type_id, name, payload=b"", children=()):
    payload = pad8(payload)
    kids = b"".join(children)
    return u64(type_id) + u64(name) + u64(32 + len(payload) + len(kids)) + u64(32 + len(payload)) + payload + kids


def packed_node_document(declared, data):
    crc = zlib.crc32(data)
    node = entry(K_GENERIC, name_hash("compressed_file"), b"", [
        entry(K_UINT64, name_hash("size_compressed"), u64(len(data))),
        entry(K_UINT64, name_hash("size_uncompressed"), u64(declared)),
        entry(K_UINT32, name_hash("crc32_compressed"), u32(crc)),
        entry(K_UINT32, name_hash("crc32_uncompressed"), u32(0)),
        entry(K_LIST_UINT8, name_hash("data"), u64(len(data)) + data),
    ])
    return entry(K_FILE, name_hash("scene"), b"", [node])


# ---- Blowfish, as the engine's cipher uses it: 16 rounds, ECB, each half
# of a block a little-endian word; tables from the hexadecimal digits of pi.

def pi_words(count):
    digits = 8 * count + 16
    scale = 1 << (4 * digits)

    def arctan_inv(x):
        total, term, k, x2 = 0, scale // x, 1, x * x
        while term:
            total += term // k if (k // 2) % 2 == 0 else -(term // k)
            term //= x2
            k += 2
        return total

    pi = 16 * arctan_inv(5) - 4 * arctan_inv(239)
    frac = pi - 3 * scale
    words = []
    for _ in range(count):
        frac *= 1 << 32
        words.append(frac >> (4 * digits))
        frac &= scale - 1
    return words


class Blowfish:
    _tables = None

    def __init__(self, key):
        if Blowfish._tables is None:
            Blowfish._tables = pi_words(18 + 1024)
        t = Blowfish._tables
        self.p = list(t[:18])
        self.s = [list(t[18 + 256 * i:18 + 256 * (i + 1)]) for i in range(4)]
        key = key[:255]
        j = 0
        for i in range(18):
            word = 0
            for _ in range(4):
                word = (word << 8) | key[j]
                j = (j + 1) % len(key)
            self.p[i] ^= word
        left = right = 0
        for i in range(0, 18, 2):
            left, right = self.block(left, right)
            self.p[i], self.p[i + 1] = left, right
        for box in self.s:
            for i in range(0, 256, 2):
                left, right = self.block(left, right)
                box[i], box[i + 1] = left, right

    def f(self, x):
        s = self.s
        return ((((s[0][x >> 24] + s[1][(x >> 16) & 255]) & 0xFFFFFFFF) ^ s[2][(x >> 8) & 255]) + s[3][x & 255]) \
            & 0xFFFFFFFF

    def block(self, left, right):
        for i in range(16):
            left ^= self.p[i]
            right ^= self.f(left)
            left, right = right, left
        left, right = right, left
        right ^= self.p[16]
        left ^= self.p[17]
        return left, right

    def encrypt(self, data):
        data = pad8(data)
        out = bytearray()
        for i in range(0, len(data), 8):
            left, right = struct.unpack("<II", data[i:i + 8])
            out += struct.pack("<II", *self.block(left, right))
        return bytes(out)


def check_cipher():
    # The published vector (halves big-endian there): zero key and block.
    left, right = Blowfish(b"\0" * 8).block(0, 0)
    assert (left, right) == (0x4EF99745, 0x6198DD78), hex(left)


def enciphered_document(h, payload, keys):
    header = Blowfish(keys[0]).encrypt(u32(h) + u32(len(payload)) + b"\0" * 56)
    body = Blowfish(keys[1]).encrypt(Blowfish(keys[2]).encrypt(payload))
    return header + body


# ---- text property files ----

def text_file(root_type, body):
    return b"<[file][][]\n<[" + root_type + b"][][]\n" + body + b">\n>\n"


def empty_geometries(payload_bytes):
    """A scene whose geometry list holds empty elements up to about
    `payload_bytes` of text."""
    element = b"<[][element][]>"
    head = b"<[list_qzxglgeometry_impexp][geometry_list][]\n"
    count = (payload_bytes - len(head)) // len(element)
    return text_file(b"qzxglscene_impexp", head + element * count + b"\n>\n")


def zero_tokens(count):
    return b"0 " * count


def float_list_scene(count):
    """One patch whose vertex list holds `count` zeros."""
    return text_file(b"qzxglscene_impexp", b"".join([
        b"<[list_qzxglgeometry_impexp][geometry_list][]\n<[qzxglgeometry_impexp][element][0]\n",
        b"<[string8][name][g]>\n<[list_qzxglpatch_impexp][patch_list][]\n<[qzxglpatch_impexp][element][0]\n",
        b"<[int32][vertex_format_size][3]>\n<[array_int32][vertex_attrib_size][3 0 0 0 0 0 0 0]>\n",
        b"<[array_int32][vertex_attrib_offset][0 0 0 0 0 0 0 0]>\n",
        b"<[list_float64][vertex_list][", zero_tokens(count), b"]>\n>\n>\n>\n>\n"]))


def byte_list_sound(count):
    """A sound whose sample list holds `count` zeros."""
    return text_file(b"qzsoundeffect_data", b"".join([
        b"<[string8u][format][mono8]>\n<[float32][frequency][22050]>\n",
        b"<[list_uint8][data][", zero_tokens(count), b"]>\n"]))


VALID_TGI = text_file(b"qzxglscene_impexp", b"""<[list_qzxglgeometry_impexp][geometry_list][]
<[qzxglgeometry_impexp][element][0]
<[int32][id][1]>
<[string8][name][wall]>
<[list_qzxglpatch_impexp][patch_list][]
<[qzxglpatch_impexp][element][0]
<[uint32][num_faces][2]>
<[int32][material_id][0]>
<[int32][vertex_format_size][6]>
<[array_int32][vertex_attrib_size][3 3 0 0 0 0 0 0]>
<[array_int32][vertex_attrib_offset][0 3 0 0 0 0 0 0]>
<[list_float64][vertex_list][0 0 0 0 0 1 1 0 0 0 0 1 0 1 0 0 0 1 1 1 0 0 0 1]>
<[list_uint32][index_list][0 1 2 1 3 2]>
>
>
>
>
""")


def packed_zeros(size):
    packer = zlib.compressobj(9)
    zeros = b"\0" * (1 << 20)
    return b"".join(packer.compress(zeros) for _ in range(size >> 20)) + packer.flush()


def main():
    root = sys.argv[1]
    keys = [k.encode() for k in sys.argv[2:5]]
    check_cipher()
    rng = random.Random(5)

    def write(folder, name, data):
        os.makedirs(os.path.join(root, folder), exist_ok=True)
        with open(os.path.join(root, folder, name), "wb") as f:
            f.write(data)

    os.makedirs(os.path.join(root, "empty"), exist_ok=True)
    tiny = zlib.compress(b"<[file][][]>\n", 9)
    padding = b"\0" * (4200 * 1024)
    write("tgi_fffffff0", "padded.tgi", compressed_property_file(0xFFFFFFF0, tiny + padding))
    write("tgi_2g", "padded.tgi", compressed_property_file((1 << 31) - 16, tiny + padding))
    noise = bytes(rng.getrandbits(8) for _ in range(1000))
    write("tgb_2g", "claims.tgb", packed_node_document(1 << 31, zlib.compress(noise, 9)))
    write("tgc_2g", "claims.tgc", enciphered_document((1 << 30) - 4, bytes(rng.getrandbits(8) for _ in range(304)),
                                                      keys))
    # Not a claim: 1.5 GB of real content, for runs under a lower limit.
    packer = zlib.compressobj(1)
    zeros = b"\0" * (1 << 20)
    real = b"".join(packer.compress(zeros) for _ in range(1536)) + packer.flush()
    write("real_1536m", "real.tgb", packed_node_document(1536 << 20, real))

    # Real content beyond a 1 GiB run: every file is what it says it is.
    for label, size in (("9m", 9 << 20), ("64m", 64 << 20)):
        text = empty_geometries(size)
        write("packed_" + label, "empty_geometries.tgi", compressed_property_file(len(text), zlib.compress(text, 9)))
    write("text_9m", "empty_geometries.tgi", empty_geometries(9 << 20))
    write("floats_4900k", "zeros.tgi", float_list_scene(4900 * 1000))
    write("bytes_4900k", "zeros.tsb", byte_list_sound(4900 * 1000))
    # 2 GB of zeros: no document begins so.
    zeros = packed_zeros(1 << 31)
    write("tgi_zeros", "zeros.tgi", compressed_property_file(1 << 31, zeros))
    write("tgb_zeros", "zeros.tgb", packed_node_document(1 << 31, zeros))
    write("valid", "valid.tgi", VALID_TGI)


if __name__ == "__main__":
    main()
