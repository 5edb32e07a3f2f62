#!/usr/bin/env python3
"""Writes the hand-made seed corpora of the fuzz targets into corpus/<target>/.

Run from this folder after changing the seeds; the files it writes are committed.
"""
import os
import struct


def pad(b):
    return b + b"\0" * (4 - len(b) % 4)


def s(text):
    return pad(text.encode())


def msg(address, tags="", *data):
    out = s(address)
    if tags is not None:
        out += s("," + tags)
    for d in data:
        out += d
    return out


def i(v):
    return struct.pack(">i", v)


def f(v):
    return struct.pack(">f", v)


def d(v):
    return struct.pack(">d", v)


def h(v):
    return struct.pack(">q", v)


def blob(b):
    return struct.pack(">i", len(b)) + b + b"\0" * (-len(b) % 4)


def bundle(*elements):
    out = b"#bundle\0" + struct.pack(">Q", 1)
    for e in elements:
        out += struct.pack(">i", len(e)) + e
    return out


def nested(depth):
    b = msg("/ondula/start")
    for _ in range(depth):
        b = bundle(b)
    return b


VALID_DECODER = {
    "all_types": msg("/ondula/all", "ifsbhdtcrmTFNIS", i(-2), f(2.5), s("hi"), blob(b"\x01\x02\x03"),
                     h(-(2**63)), d(0.25), struct.pack(">II", 3900000000, 1), i(65),
                     struct.pack(">I", 0xFF0000FF), b"\x00\x90\x3c\x64", s("sym")),
    "no_type_tags": msg("/ondula/start", None),
    "empty_type_tags": msg("/ondula/start", ""),
    "bundle_nested": bundle(msg("/a", "i", i(1)), bundle(msg("/b"), bundle()), msg("/c", "s", s("x"))),
    "bundle_depth_16": nested(16),
    "blob_empty": msg("/b", "b", blob(b"")),
}
INVALID_DECODER = {
    "bad_empty": b"",
    "bad_truncated_int": msg("/a", "i"),
    "bad_blob_size": msg("/a", "b") + struct.pack(">I", 0x7FFFFFFF),
    "bad_unknown_tag": msg("/a", "x", i(1)),
    "bad_unterminated": b"/abc",
    "bad_depth_17": nested(17),
    "bad_bundle_element": bundle(msg("/a")) + struct.pack(">i", 1000),
    "bad_random": bytes(range(0, 256, 7)) + b"\0",
}
VALID_ROUTES = {
    "start": msg("/ondula/start"),
    "stop": msg("/ondula/stop"),
    "speed_arg": msg("/ONDULA/SPEED", "f", f(2.5)),
    "speed_tail": msg("/ondula/speed/2.5", "f", f(9.0)),
    "speed_text": msg("/ondula/speed", "s", s("fast")),
    "amp": msg("/ondula/amp", "i", i(100)),
    "offset": msg("/ondula/offset/-12.5"),
    "wave": msg("/ondula/wave", "s", s("linear")),
    "env_rise": msg("/ondula/env/rise/0.3"),
    "env_attack": msg("/ondula/env/attack", "f", f(0.2)),
    "gate_on": msg("/ondula/gate/on"),
    "gate_int": msg("/ondula/gate", "i", i(1)),
    "blackout": msg("/ondula/blackout", "i", i(128)),
    "noiser": bundle(msg("/ondula/noiser/enabled", "T"), msg("/ondula/noiser/depth", "d", d(0.4)),
                     msg("/ondula/noiser/rate", "h", h(3))),
    "phase": bundle(msg("/ondula/phase/spread", "f", f(1.0)), msg("/ondula/phase/offset_deg/90")),
    "attr_target": msg("/ondula/attr/DIMMER#2/env/rise/0.3"),
    "attr_group": msg("/ondula/attr/PAN/speed", "f", f(0.5)),
    "attr_blackout": msg("/ondula/attr/RED/blackout/128"),
    "attr_gate": msg("/ondula/attr/DIMMER/gate_blackout/on"),
    "attr_wave": msg("/ondula/attr/dimmer/wave", "s", s("linear")),
    "attr_backslash": msg("/ondula/attr/DIMMER#1/phase\\offset", "c", i(55)),
    "attr_empty_tail": msg("/ondula/attr/DIMMER//"),
    "attr_no_rest": msg("/ondula/attr/DIMMER"),
    "empty_tail": msg("/ondula/"),
    "no_route": msg("/other/x", "N"),
    "odd_args": msg("/ondula/speed", "bmtrI", blob(b"\x01"), b"\x00\x90\x3c\x64",
                    struct.pack(">II", 1, 2), i(7)),
    "bad_truncated": msg("/ondula/speed", "f"),
    "masters": bundle(msg("/ondula/master/speed", "f", f(2.0)), msg("/ondula/master/size/0.5"),
                      msg("/ondula/master/size", "s", s("big"))),
    "tempo": bundle(msg("/ondula/bpm", "f", f(128.0)), msg("/ondula/bpm/0"), msg("/ondula/tap"),
                    msg("/ondula/tap")),
    "attr_beats": bundle(msg("/ondula/attr/DIMMER/beats", "f", f(1.0)),
                         msg("/ondula/attr/DIMMER#2/beats/0.25"),
                         msg("/ondula/attr/RED/beats", "f", f(-2.0)),
                         msg("/ondula/attr/RED/beats", "s", s("two"))),
    "non_finite": bundle(msg("/ondula/attr/DIMMER/speed", "I"),
                         msg("/ondula/attr/DIMMER#2/amp", "d", d(float("nan"))),
                         msg("/ondula/speed", "I"), msg("/ondula/start")),
}


def write(folder, seeds):
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    write(os.path.join(here, "corpus", "decoder"), {**VALID_DECODER, **INVALID_DECODER})
    write(os.path.join(here, "corpus", "osc_in"), VALID_ROUTES)
