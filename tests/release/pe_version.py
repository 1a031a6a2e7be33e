#!/usr/bin/env python3
"""Reads a Windows program's version record from its resources, without Windows.

    pe_version.py FILE

prints "fixed A.B.C.D" (the numeric file version), then "ProductVersion TEXT" and
"FileVersion TEXT" of its first string table, as file_version.exe does under Wine. Ends with 1
when the file is no PE program or has no version record.
"""
import struct
import sys

RT_VERSION = 16
FIXED_SIGNATURE = 0xFEEF04BD


class NoRecord(Exception):
    pass


def resource_data(image, resource_type):
    """The bytes of the first resource of the type (first name, first language)."""
    if image[:2] != b"MZ":
        raise NoRecord("not a PE program")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise NoRecord("not a PE program")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    resources_rva, resources_size = struct.unpack_from("<II", image, directories + 2 * 8)
    if not resources_size:
        raise NoRecord("no resources")
    table = optional + optional_size
    spans = []
    for index in range(sections):
        virtual_size, address, raw_size, raw_offset = struct.unpack_from("<IIII", image, table + 40 * index + 8)
        spans.append((address, max(virtual_size, raw_size), raw_offset))

    def offset_of(rva):
        for address, size, raw_offset in spans:
            if address <= rva < address + size:
                return raw_offset + rva - address
        raise NoRecord(f"address {rva:#x} is in no section")

    base = offset_of(resources_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", image, base + directory + 12)
        for index in range(named + ids):
            yield struct.unpack_from("<II", image, base + directory + 16 + 8 * index)

    node = None
    for name, target in entries(0):
        if name == resource_type:
            node = target
    if node is None:
        raise NoRecord("no version record")
    # Type -> name -> language -> data.
    while node & 0x80000000:
        node = next(entries(node & 0x7FFFFFFF), (0, None))[1]
        if node is None:
            raise NoRecord("an empty resource directory")
    data_rva, data_size = struct.unpack_from("<II", image, base + node)
    start = offset_of(data_rva)
    return image[start:start + data_size]


def parse_block(data, offset):
    """One block of a version record: (key, value, children), and where the next begins."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    position = (key_end + 2 + 3) & ~3
    if kind == 1:  # text: the length counts UTF-16 units, the terminating one included
        raw = data[position:position + 2 * value_length]
        value = raw.decode("utf-16-le").split("\0", 1)[0]
        position += 2 * value_length
    else:
        value = data[position:position + value_length]
        position += value_length
    position = (position + 3) & ~3
    children = []
    while position < end:
        child, position = parse_block(data, position)
        children.append(child)
    return (key, value, children), (end + 3) & ~3


def main():
    if len(sys.argv) != 2:
        print("usage: pe_version.py FILE", file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], "rb") as file:
            image = file.read()
        record, _ = parse_block(resource_data(image, RT_VERSION), 0)
    except (NoRecord, struct.error, UnicodeDecodeError, OSError) as error:
        print(f"pe_version: no version record: {error}", file=sys.stderr)
        return 1
    key, fixed, children = record
    if key != "VS_VERSION_INFO":
        print(f"pe_version: no version record (a block {key!r})", file=sys.stderr)
        return 1
    if len(fixed) >= 16 and struct.unpack_from("<I", fixed)[0] == FIXED_SIGNATURE:
        most, least = struct.unpack_from("<II", fixed, 8)
        print(f"fixed {most >> 16}.{most & 0xFFFF}.{least >> 16}.{least & 0xFFFF}")
    tables = [table for name, _, blocks in children if name == "StringFileInfo" for table in blocks]
    if tables:
        strings = {name: value for name, value, _ in tables[0][2]}
        for name in ("ProductVersion", "FileVersion"):
            print(f"{name} {strings.get(name, '')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
