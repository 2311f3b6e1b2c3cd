#!/usr/bin/env python3
"""Reads a 3MF package with Python's own zip and XML readers, independent of
the writer, checks its structure and prints what it holds.

    read_3mf.py FILE [DUMP]

Prints one line per finding, for a test to compare:
    unit UNIT
    object ID TYPE VERTICES TRIANGLES UNUSED REPEATED BAD NAME
    item OBJECTID M00 M01 ... M32     (the twelve numbers of the transform)
    problem TEXT                       (anything out of order)
With DUMP, writes each object's triangles there, one line per triangle:
the object's id and its three vertices as nine 32-bit floats in hex, in the
file's order. Exits 1 when the package cannot be read at all.
"""
import struct
import sys
import zipfile
import xml.etree.ElementTree as ET

CORE = "{http://schemas.microsoft.com/3dmanufacturing/core/2015/02}"
TYPES = "{http://schemas.openxmlformats.org/package/2006/content-types}"
RELS = "{http://schemas.openxmlformats.org/package/2006/relationships}"
MODEL_REL = "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"
MODEL_TYPE = "application/vnd.ms-package.3dmanufacturing-3dmodel+xml"


def f32(text):
    return struct.unpack("<I", struct.pack("<f", float(text)))[0]


def main():
    path = sys.argv[1]
    dump = open(sys.argv[2], "w") if len(sys.argv) > 2 else None
    out = []
    with zipfile.ZipFile(path) as z:
        bad = z.testzip()  # every entry's CRC
        if bad is not None:
            out.append("problem bad CRC in " + bad)
        types = ET.fromstring(z.read("[Content_Types].xml"))
        defaults = {d.get("Extension"): d.get("ContentType")
                    for d in types.iter(TYPES + "Default")}
        if defaults.get("model") != MODEL_TYPE:
            out.append("problem no content type for .model")
        if "rels" not in defaults:
            out.append("problem no content type for .rels")
        rels = ET.fromstring(z.read("_rels/.rels"))
        targets = [r.get("Target") for r in rels.iter(RELS + "Relationship")
                   if r.get("Type") == MODEL_REL]
        if len(targets) != 1:
            out.append("problem %d model relationships" % len(targets))
            return finish(out)
        model = ET.fromstring(z.read(targets[0].lstrip("/")))
    if model.tag != CORE + "model":
        out.append("problem root is " + model.tag)
    out.append("unit " + str(model.get("unit")))
    for obj in model.iter(CORE + "object"):
        oid = obj.get("id")
        coords = []
        for v in obj.iter(CORE + "vertex"):
            coords.append((f32(v.get("x")), f32(v.get("y")), f32(v.get("z"))))
        used = [False] * len(coords)
        triangles = 0
        bad = 0
        for t in obj.iter(CORE + "triangle"):
            idx = [int(t.get(k)) for k in ("v1", "v2", "v3")]
            triangles += 1
            if len(set(idx)) != 3 or min(idx) < 0 or max(idx) >= len(coords):
                bad += 1
                continue
            for i in idx:
                used[i] = True
            if dump:
                dump.write(oid + " " + " ".join(
                    "%08x" % c for i in idx for c in coords[i]) + "\n")
        repeated = len(coords) - len(set(coords))
        out.append("object %s %s %d %d %d %d %d %s" % (
            oid, obj.get("type"), len(coords), triangles,
            used.count(False), repeated, bad, obj.get("name")))
    for item in model.iter(CORE + "item"):
        out.append("item %s %s" % (item.get("objectid"),
                                   item.get("transform", "")))
    return finish(out)


def finish(out):
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
