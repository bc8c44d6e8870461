#!/usr/bin/env python3
"""Writes each effect's plug-in property lists and the resource scripts that
embed them, from the one description in plugins.json: NAME.pipl and NAME.rc
for the 32-bit Windows plug-in, NAME_x64.pipl and NAME_x64.rc for the 64-bit
one. The 64-bit list is the 32-bit list with two properties more: the entry
point for 64-bit hosts ('8664', after 'wx86') and the second word of global
out-flags ('eGL2', after 'eGLO'), which current hosts compare with what global
set-up writes into out_flags2."""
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


def property_list(desc, name, x64):
    v = desc["vendor"]
    entry_point = filled(desc["entry_point"].encode("ascii") + b"\0")
    props = [
        prop(v, "kind", code(desc["kind"])),
        prop(v, "name", counted(name)),
        prop(v, "catg", counted(desc["category"])),
        prop(v, "wx86", entry_point),
    ]
    if x64:
        props.append(prop(v, "8664", entry_point))
    props += [
        prop(v, "ePVR", struct.pack("<HH", *desc["layout_version"])),
        prop(v, "eSVR", struct.pack("<HH", *desc["interface_version"])),
        prop(v, "eVER", struct.pack("<I", desc["version"])),
        prop(v, "eINF", struct.pack("<H", desc["info_flags"])),
        prop(v, "eGLO", struct.pack("<I", desc["global_out_flags"])),
    ]
    if x64:
        props.append(prop(v, "eGL2", struct.pack("<I", desc["global_out_flags_2"])))
    props += [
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
        for suffix, x64 in (("", False), ("_x64", True)):
            pipl = out / (name + suffix + ".pipl")
            pipl.write_bytes(property_list(desc, name, x64))
            # LANG_ENGLISH, SUBLANG_ENGLISH_US: language 0x0409.
            (out / (name + suffix + ".rc")).write_text(
                "LANGUAGE 0x09, 0x01\n16000 PIPL \"%s\"\n" % pipl.as_posix())


if __name__ == "__main__":
    main()
