#!/usr/bin/env python3
"""Writes the vendor texts fuzzer's seed corpus: resources as the packer writes them,
and damaged ones.

The files are committed; run this again only to change the seeds:
    python3 fuzz/make_vendor_corpus.py fuzz/vendor_corpus
"""
import os
import struct
import sys


def field(text):
    data = text.encode("utf-8") if isinstance(text, str) else text
    return struct.pack("<H", len(data)) + data + b"\0"


def resource(instance="", directory="", rows=(), count=None, version=1, magic=b"SLvt",
             options=None, program="", switches=None):
    out = magic + struct.pack("<HH", version, len(rows) if count is None else count)
    if options is not None:
        out += struct.pack("<H", options)
    out += field(instance) + field(directory)
    if switches is not None:
        out += field(program) + struct.pack("<H", len(switches))
        out += b"".join(field(switch) for switch in switches)
    for row in rows:
        out += b"".join(field(text) for text in row)
    return out


BRANDED = resource("Acme Setup", "Acme Setup - ",
                   [("", "Acme", "Acme Setup could not start."),
                    ("de", "Acme Installation", "Die Installation konnte nicht starten."),
                    ("ja-JP", "", "セットアップを開始できませんでした。")])

SEEDS = {
    "valid_branded": BRANDED,
    "valid_names_only": resource("Acme Setup", "Acme - "),
    "valid_neutral_only": resource(rows=[("", "Ça marche", "Ошибка")]),
    "valid_empty": resource(),
    "valid_bcp47_tags": resource(rows=[("sr-Latn-RS", "c", ""), ("es-419", "", "m"),
                                       ("de-CH-1996-u-co-phonebk-x-a", "c", "m")]),
    "valid_tag_not_bcp47": resource(rows=[("german", "c", ""), ("de-DE-AT", "", "m")]),
    "bad_cut_short": BRANDED[:-3],
    "bad_length_past_end": resource(rows=[("", "c", "m")])[:-4] + b"\x32\0m\0",
    "bad_no_terminator": BRANDED[:-1] + b"x",
    "bad_invalid_utf8": resource(rows=[("", b"caf\xc3", "m")]),
    "bad_caption_too_long": resource(rows=[("", "c" * 256, "")]),
    "bad_count_too_high": resource(rows=[("", "c", "m")], count=65),
    "bad_language_twice": resource(rows=[("de", "c", ""), ("DE", "", "m")]),
    "bad_backslash_instance": resource("Global\\Acme"),
    "bad_device_directory": resource(directory="CON."),
    "bad_superscript_device_directory": resource(directory="COM\u00b9."),
    "bad_bidi_directory": resource(directory="Acme \u202e - "),
    "bad_version_2_without_options": resource(version=2),
    "bad_version_2_no_option": resource(version=2, options=0),
    "bad_version_2_unknown_option": resource(version=2, options=4),
    "bad_version_4": resource(version=4, options=1),
    "bad_version_3_without_program_fields": resource(version=3, options=1),
    "valid_version_3_switches": resource("Acme Setup", version=3, options=3,
                                         switches=["/S", "/quiet", "/VERYSILENT"]),
    "valid_version_3_msi": resource(version=3, options=0, program="Product.msi", switches=[],
                                    rows=[("", "Acme", "", "")]),
    # A stored name may hold DEL, which no text may: the program is a stored name.
    "valid_version_3_program_with_del": resource(version=3, options=0, program="Pr\x7fduct.msi",
                                                 switches=[], rows=[("", "Acme", "", "")]),
    "valid_version_3_progress": resource(version=3, options=0, switches=["/qn"],
                                         rows=[("de", "", "", "Wird entpackt")]),
    "bad_version_3_switch_with_space": resource(version=3, options=0,
                                                switches=["/D=C:\\Program Files"]),
    "bad_version_3_empty_switch": resource(version=3, options=0, switches=[""]),
    "bad_version_3_seventeen_switches": resource(version=3, options=0,
                                                 switches=["/%d" % i for i in range(17)]),
    "bad_version_3_program_txt": resource(version=3, options=0, program="readme.txt",
                                          switches=[]),
    "bad_version_3_program_path": resource(version=3, options=0, program="sub\\setup.exe",
                                           switches=[]),
    "bad_version_3_three_fields": resource(version=3, options=0, switches=[],
                                           rows=[("", "Acme", "m")]),
    "valid_pass_arguments": resource("Acme Setup", version=2, options=1),
    "valid_wait_branded": resource("Acme Setup", "Acme Setup - ", [("", "Acme", "Failed.")],
                                   version=2, options=2),
    "valid_both_options": resource(version=2, options=3),
    "valid_version_3_progress_window": resource("Acme Setup", version=3, options=6, switches=[],
                                                rows=[("", "Acme Setup", "", "Preparing Acme…"),
                                                      ("de", "", "", "Acme wird vorbereitet…")]),
    "bad_version_2_progress_window": resource(version=2, options=5),
    "bad_version_3_unknown_option": resource(version=3, options=8, switches=[]),
    "bad_trailing_byte": BRANDED + b"\0",
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
