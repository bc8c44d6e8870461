#!/usr/bin/env python3
"""Writes each effect's plug-in property list (NAME.pipl) and the resource
script that embeds it (NAME.rc), from the one description in plugins.json."""
import json
import struct
import sys
from pathlib import Path


def code(four):
    # A four-character code is stored as the little-endian number whose
    # big-endian bytes spell it, so its bytes appear reversed.
    return four.encode("ascii")[::-1]


def filled(data):
    return data + b"\0" * (-len(data) % 4)


def counted(text):
    raw = text.encode("ascii")
    if len(raw) > 255:
        raise ValueError("string too long: " + text)
    return filled(bytes([len(raw)]) + raw)


def prop(vendor, key, data):
    return code(vendor) + code(key) + struct.pack("<II", 0, len(data)) + filled(data)


def property_list(desc, name):
    v = desc["vendor"]
    props = [
        prop(v, "kind", code(desc["kind"])),
        prop(v, "name", counted(name)),
        prop(v, "catg", counted(desc["category"])),
        prop(v, "wx86", filled(desc["entry_point"].encode("ascii") + b"\0")),
        prop(v, "ePVR", struct.pack("<HH", *desc["layout_version"])),
        prop(v, "eSVR", struct.pack("<HH", *desc["interface_version"])),
        prop(v, "eVER", struct.pack("<I", desc["version"])),
        prop(v, "eINF", struct.pack("<H", desc["info_flags"])),
        prop(v, "eGLO", struct.pack("<I", desc["global_out_flags"])),
        prop(v, "eMNA", counted(desc["match_prefix"] + name)),
        prop(v, "aeFL", struct.pack("<I", desc["reserved_flags"])),
    ]
    return struct.pack("<HII", 1, 0, len(props)) + b"".join(props)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: pipl.py DESCRIPTION.json OUTPUT_DIR")
    desc = json.loads(Path(sys.argv[1]).read_text())
    out = Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    for name in desc["effects"]:
        pipl = out / (name + ".pipl")
        pipl.write_bytes(property_list(desc, name))
        # LANG_ENGLISH, SUBLANG_ENGLISH_US: language 0x0409.
        (out / (name + ".rc")).write_text(
            "LANGUAGE 0x09, 0x01\n16000 PIPL \"%s\"\n" % pipl.as_posix())


if __name__ == "__main__":
    main()
