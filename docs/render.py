#!/usr/bin/env python3
"""Renders binary STL files as the README's pictures.

A small z-buffer rasteriser in numpy, needing no display: a perspective
camera, flat Lambert shading from the facet normals, 2x2 supersampling. The
cut-away view drops everything in front of a vertical plane through the
centre; where the cut opens the solid, the inside faces of the mesh are seen,
and those are painted in the section colour.

Usage: render.py SHELL.stl OUTDIR   (writes OUTDIR/shell.png, shell-cut.png)
       render.py --kit BOTTOM.stl LID.stl OUTDIR
           (writes OUTDIR/kit.png, kit-cut.png; LID.stl is the lid as the
           program writes it, turned over about x)
       render.py --labelled BOTTOM.stl LID.stl OUTDIR
           (writes OUTDIR/kit-labels.png, the labelled kit closed)
       render.py --enclosure NAME SIDE BOTTOM.stl LID.stl OUTDIR
           (writes OUTDIR/NAME.png, the parts side by side as they print,
           and OUTDIR/NAME-closed.png, the box closed, seen from the front
           and from its SIDE, left or right, where its openings are)
"""

import struct
import sys
import zlib

import numpy as np

WIDTH, HEIGHT = 800, 560  # the picture; it is drawn at twice this size
SUPERSAMPLE = 2
MATERIAL = np.array([0.70, 0.78, 0.88])  # a light steel blue
SECTION = np.array([0.93, 0.55, 0.40])  # the cut face: a light brick red
LID_MATERIAL = np.array([0.80, 0.86, 0.70])  # a light sage green
LID_SECTION = np.array([0.85, 0.42, 0.52])  # the lid's cut face: a rose
BACKGROUND_TOP = np.array([1.0, 1.0, 1.0])
BACKGROUND_BOTTOM = np.array([0.90, 0.91, 0.93])


def read_stl(path):
    """The facet normals and vertices of a binary STL file, as float64."""
    with open(path, "rb") as f:
        data = f.read()
    (count,) = struct.unpack_from("<I", data, 80)
    if len(data) != 84 + 50 * count:
        sys.exit(f"render.py: {path}: {len(data)} bytes for {count} facets")
    record = np.dtype([("n", "<f4", (3,)), ("v", "<f4", (3, 3)), ("a", "<u2")])
    facets = np.frombuffer(data, dtype=record, count=count, offset=84)
    return facets["n"].astype(np.float64), facets["v"].astype(np.float64)


def normalize(v):
    return v / np.linalg.norm(v, axis=-1, keepdims=True)


class Camera:
    """Looks from `eye` at `target`, z up; fits the given points in view."""

    def __init__(self, eye, target, points, width, height, margin=0.06):
        self.eye = np.asarray(eye, dtype=np.float64)
        forward = normalize(np.asarray(target, dtype=np.float64) - self.eye)
        right = normalize(np.cross(forward, [0.0, 0.0, 1.0]))
        up = np.cross(right, forward)
        self.axes = np.stack([right, up, forward])  # rows: camera x, y, depth
        self.width, self.height = width, height
        # Project with a unit focal length, then scale and centre the
        # points' extent into the picture less its margin.
        x, y, _ = self._unit(points.reshape(-1, 3))
        self.scale = min(
            width * (1 - 2 * margin) / (x.max() - x.min()),
            height * (1 - 2 * margin) / (y.max() - y.min()),
        )
        self.offset = (
            width / 2 - self.scale * (x.max() + x.min()) / 2,
            height / 2 + self.scale * (y.max() + y.min()) / 2,
        )

    def _unit(self, p):
        c = (p - self.eye) @ self.axes.T
        return c[..., 0] / c[..., 2], c[..., 1] / c[..., 2], c[..., 2]

    def project(self, p):
        """Pixel x, pixel y (down) and 1/depth of points p (..., 3)."""
        x, y, depth = self._unit(p)
        return (
            self.offset[0] + self.scale * x,
            self.offset[1] - self.scale * y,
            1.0 / depth,
        )


def rasterize(sx, sy, inv_depth, keep, width, height):
    """The nearest triangle at each pixel centre, or -1.

    sx, sy, inv_depth and keep are (N, 3) per-vertex arrays; `keep` is a
    signed distance to a clipping plane, and the parts of triangles where it
    is negative are dropped, pixel by pixel.
    """
    x_lo = np.ceil(sx.min(axis=1) - 0.5).astype(np.int64)
    x_hi = np.floor(sx.max(axis=1) - 0.5).astype(np.int64)
    y_lo = np.ceil(sy.min(axis=1) - 0.5).astype(np.int64)
    y_hi = np.floor(sy.max(axis=1) - 0.5).astype(np.int64)
    np.maximum(x_lo, 0, out=x_lo)
    np.maximum(y_lo, 0, out=y_lo)
    np.minimum(x_hi, width - 1, out=x_hi)
    np.minimum(y_hi, height - 1, out=y_hi)
    span = np.maximum(x_hi - x_lo, y_hi - y_lo) + 1
    area = (sx[:, 1] - sx[:, 0]) * (sy[:, 2] - sy[:, 0]) - (
        sx[:, 2] - sx[:, 0]
    ) * (sy[:, 1] - sy[:, 0])
    live = (span > 0) & (area != 0) & (keep.max(axis=1) >= 0)

    pixels, depths, owners = [], [], []
    # Triangles go in buckets by the size of their pixel box, so that each
    # bucket tests a fixed square of pixels per triangle.
    largest = span[live].max(initial=0)
    size = 1
    while size // 2 < largest:
        bucket = np.nonzero(live & (span <= size) & (span > size // 2))[0]
        step = max(1, 4_000_000 // (size * size))
        dx, dy = np.meshgrid(np.arange(size), np.arange(size))
        dx, dy = dx.ravel(), dy.ravel()
        for start in range(0, bucket.size, step):
            t = bucket[start : start + step]
            px = x_lo[t, None] + dx[None, :]
            py = y_lo[t, None] + dy[None, :]
            cx, cy = px + 0.5, py + 0.5
            x0, x1, x2 = (sx[t, i, None] for i in range(3))
            y0, y1, y2 = (sy[t, i, None] for i in range(3))
            a = area[t, None]
            w0 = ((x1 - cx) * (y2 - cy) - (x2 - cx) * (y1 - cy)) / a
            w1 = ((x2 - cx) * (y0 - cy) - (x0 - cx) * (y2 - cy)) / a
            w2 = 1.0 - w0 - w1
            inside = (w0 >= -1e-9) & (w1 >= -1e-9) & (w2 >= -1e-9)
            inside &= (px <= x_hi[t, None]) & (py <= y_hi[t, None])
            z0, z1, z2 = (inv_depth[t, i, None] for i in range(3))
            iz = w0 * z0 + w1 * z1 + w2 * z2
            k0, k1, k2 = (keep[t, i, None] for i in range(3))
            # 1/depth is linear on the screen; other values need weighting.
            k = (w0 * z0 * k0 + w1 * z1 * k1 + w2 * z2 * k2) / iz
            inside &= k >= 0
            rows, cols = np.nonzero(inside)
            pixels.append(py[rows, cols] * width + px[rows, cols])
            depths.append(iz[rows, cols])
            owners.append(t[rows])
        size *= 2

    nearest = np.full(width * height, -1, dtype=np.int64)
    if pixels:
        pixel = np.concatenate(pixels)
        depth = np.concatenate(depths)
        owner = np.concatenate(owners)
        order = np.lexsort((-depth, pixel))  # by pixel, nearest first
        pixel, owner = pixel[order], owner[order]
        first = np.ones(pixel.size, dtype=bool)
        first[1:] = pixel[1:] != pixel[:-1]
        nearest[pixel[first]] = owner[first]
    return nearest.reshape(height, width)


def render(normals, vertices, eye, cut=None, part=None, view=None):
    """An RGB picture (uint8) of the mesh seen from `eye`.

    `cut`, when given, is (point, normal) of a plane; what lies on the side
    opposite to the normal is left out and the section is shown. `part`,
    when given, is 0 or 1 per facet: the facets of part 1 get the lid's
    colours. `view`, when given, is the (min, max) corners of the box to
    frame, instead of the whole mesh.
    """
    width, height = WIDTH * SUPERSAMPLE, HEIGHT * SUPERSAMPLE
    if part is None:
        part = np.zeros(len(normals), dtype=np.int64)
    if cut is None:
        keep = np.ones(vertices.shape[:2])
        fit = vertices
    else:
        point, plane = (np.asarray(v, dtype=np.float64) for v in cut)
        keep = (vertices - point) @ plane
        fit = vertices[(keep >= 0).all(axis=1)]
    target = (vertices.min(axis=(0, 1)) + vertices.max(axis=(0, 1))) / 2
    if view is not None:
        lo, hi = (np.asarray(v, dtype=np.float64) for v in view)
        target = (lo + hi) / 2
        fit = np.array(
            [[lo[0], lo[1], lo[2]], [hi[0], lo[1], lo[2]], [lo[0], hi[1], lo[2]],
             [hi[0], hi[1], lo[2]], [lo[0], lo[1], hi[2]], [hi[0], lo[1], hi[2]],
             [lo[0], hi[1], hi[2]], [hi[0], hi[1], hi[2]]]
        )
    camera = Camera(eye, target, fit, width, height)
    sx, sy, inv_depth = camera.project(vertices)
    nearest = rasterize(sx, sy, inv_depth, keep, width, height)

    # A key light from above, a little from the front and the left, so that
    # the top, the front and the side each get a shade of their own; a weak
    # fill from the eye; some ambient light.
    key = normalize(np.array([0.25, -0.55, 0.8]))
    fill = -camera.axes[2]

    def shade(n):
        lambert = 0.65 * np.clip(n @ key, 0, None)
        lambert += 0.15 * np.clip(n @ fill, 0, None)
        return np.minimum(0.35 + lambert, 1.0)

    toward_eye = camera.eye - vertices.mean(axis=1)
    facing = np.einsum("ij,ij->i", normals, toward_eye) > 0
    material = np.where(part[:, None] == 1, LID_MATERIAL, MATERIAL)
    colour = shade(normals)[:, None] * material
    if cut is not None:
        # Inside faces seen through the cut: the section, lit as the plane.
        section = np.where(part[:, None] == 1, LID_SECTION, SECTION)
        colour[~facing] = shade(-plane) * section[~facing]

    t = np.linspace(0, 1, height)[:, None, None]
    image = np.broadcast_to(
        (1 - t) * BACKGROUND_TOP + t * BACKGROUND_BOTTOM, (height, width, 3)
    ).copy()
    hit = nearest >= 0
    image[hit] = colour[nearest[hit]]

    # Outlines where one surface passes behind another, along the silhouette
    # and around the section: a jump in depth, or in which side is seen.
    depth = np.zeros((height, width))
    depth[hit] = inv_depth[nearest[hit]].mean(axis=1)
    side = np.where(hit, np.where(facing[nearest], 1, 2), 0)
    edge = np.zeros((height, width), dtype=bool)
    for axis in (0, 1):
        a = [slice(None)] * 2
        b = [slice(None)] * 2
        a[axis], b[axis] = slice(1, None), slice(None, -1)
        a, b = tuple(a), tuple(b)
        near = np.maximum(depth[a], depth[b])
        jump = np.abs(depth[a] - depth[b]) > 0.01 * near
        jump |= side[a] != side[b]
        edge[a] |= jump
        edge[b] |= jump
    image[edge] *= 0.45

    s = SUPERSAMPLE
    image = image.reshape(HEIGHT, s, WIDTH, s, 3).mean(axis=(1, 3))
    return np.clip(np.round(image * 255), 0, 255).astype(np.uint8)


def write_png(path, rgb):
    """Writes an RGB uint8 picture as a PNG file (rows with the Sub filter)."""
    height, width, _ = rgb.shape
    pixels = rgb.astype(np.int16)
    sub = pixels.copy()
    sub[:, 1:] -= pixels[:, :-1]
    rows = (sub % 256).astype(np.uint8).reshape(height, width * 3)
    raw = np.hstack([np.ones((height, 1), dtype=np.uint8), rows]).tobytes()

    def chunk(kind, body):
        crc = zlib.crc32(kind + body) & 0xFFFFFFFF
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", crc)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def side_by_side(bottom_n, bottom_v, lid_n, lid_v):
    """The two parts as they print, the lid beside the bottom on the same
    floor: their normals, vertices and which part each facet is of."""
    part = np.concatenate([np.zeros(len(bottom_n)), np.ones(len(lid_n))])
    lo, hi = bottom_v.min(axis=(0, 1)), bottom_v.max(axis=(0, 1))
    shift = np.array(
        [hi[0] - lid_v[..., 0].min() + 0.25 * (hi[0] - lo[0]), 0.0,
         lo[2] - lid_v[..., 2].min()]
    )
    return (np.concatenate([bottom_n, lid_n]),
            np.concatenate([bottom_v, lid_v + shift]),
            part.astype(np.int64))


def enclosure(name, side, bottom_path, lid_path, outdir):
    """An enclosure's two pictures: its parts as they print, seen from above
    their front, and the box closed, seen from the front and the side where
    its openings are."""
    bottom_n, bottom_v = read_stl(bottom_path)
    lid_n, lid_v = read_stl(lid_path)
    normals, vertices, part = side_by_side(bottom_n, bottom_v, lid_n, lid_v)
    size = bottom_v.max(axis=(0, 1)) - bottom_v.min(axis=(0, 1))
    far = 3.0 * size.max()
    write_png(f"{outdir}/{name}.png",
              render(normals, vertices, eye=(0.8 * far, -far, 0.8 * far),
                     part=part))
    turn = np.array([1.0, -1.0, -1.0])
    closed_v = np.concatenate([bottom_v, lid_v * turn])
    closed_n = np.concatenate([bottom_n, lid_n * turn])
    x = -far if side == "left" else far
    write_png(f"{outdir}/{name}-closed.png",
              render(closed_n, closed_v, eye=(0.8 * x, -far, 0.5 * far),
                     part=part))


def kit(bottom_path, lid_path, outdir):
    """The kit's two pictures: the hollow parts side by side as they print,
    and a close-up of the closed box cut through its middle at the +x wall,
    where the lid's lip sits in the bottom's recess with the gap between."""
    bottom_n, bottom_v = read_stl(bottom_path)
    lid_n, lid_v = read_stl(lid_path)
    part = np.concatenate([np.zeros(len(bottom_n)), np.ones(len(lid_n))])
    part = part.astype(np.int64)

    # As they print: the lid as written, beside the bottom, on the same
    # floor.
    lo, hi = bottom_v.min(axis=(0, 1)), bottom_v.max(axis=(0, 1))
    shift = np.array(
        [hi[0] - lid_v[..., 0].min() + 0.25 * (hi[0] - lo[0]), 0.0,
         lo[2] - lid_v[..., 2].min()]
    )
    write_png(
        f"{outdir}/kit.png",
        render(
            np.concatenate([bottom_n, lid_n]),
            np.concatenate([bottom_v, lid_v + shift]),
            eye=(260.0, -330.0, 260.0),
            part=part,
        ),
    )

    # Closed: the lid turned back, half a turn about x. The box's back half,
    # seen straight on from far in front, framed on the joint at the +x
    # wall: the plug's lip stands in the recess, the rim outside it, and the
    # gap between them runs down to the recess's floor.
    turn = np.array([1.0, -1.0, -1.0])
    closed_v = np.concatenate([bottom_v, lid_v * turn])
    closed_n = np.concatenate([bottom_n, lid_n * turn])
    joint_top = bottom_v[..., 2].max()
    joint_bottom = -(lid_v[..., 2].max())
    wall = hi[0]
    middle = (joint_top + joint_bottom) / 2
    tall = joint_top - joint_bottom + 10.0
    wide = tall * WIDTH / HEIGHT
    # Seen from that far, nothing well outside the frame's x and z (which
    # the picture shows with a margin) can show: leave it out, which makes
    # the picture several times faster.
    x, z = closed_v[..., 0], closed_v[..., 2]
    near = x.max(axis=1) >= wall + 2.0 - 1.2 * wide
    near &= x.min(axis=1) <= wall + 2.0 + 0.2 * wide
    near &= z.max(axis=1) >= middle - 0.7 * tall
    near &= z.min(axis=1) <= middle + 0.7 * tall
    closed_v, closed_n, part = closed_v[near], closed_n[near], part[near]
    write_png(
        f"{outdir}/kit-cut.png",
        render(
            closed_n,
            closed_v,
            eye=(wall + 2.0 - wide / 2, -3000.0, middle),
            cut=((0.0, 0.0, 0.0), (0.0, 1.0, 0.0)),
            part=part,
            view=(
                (wall + 2.0 - wide, 0.0, middle - tall / 2),
                (wall + 2.0, 0.0, middle + tall / 2),
            ),
        ),
    )


def labelled(bottom_path, lid_path, outdir):
    """The labelled kit closed, the lid turned back onto the bottom, seen
    from the front, to the right and above: the label cut into the lid's
    top plate and the one standing out of the front wall."""
    bottom_n, bottom_v = read_stl(bottom_path)
    lid_n, lid_v = read_stl(lid_path)
    part = np.concatenate([np.zeros(len(bottom_n)), np.ones(len(lid_n))])
    turn = np.array([1.0, -1.0, -1.0])
    write_png(
        f"{outdir}/kit-labels.png",
        render(
            np.concatenate([bottom_n, lid_n * turn]),
            np.concatenate([bottom_v, lid_v * turn]),
            eye=(120.0, -300.0, 240.0),
            part=part.astype(np.int64),
        ),
    )


def main():
    if len(sys.argv) == 7 and sys.argv[1] == "--enclosure":
        enclosure(*sys.argv[2:])
        return
    if len(sys.argv) == 5 and sys.argv[1] == "--kit":
        kit(sys.argv[2], sys.argv[3], sys.argv[4])
        return
    if len(sys.argv) == 5 and sys.argv[1] == "--labelled":
        labelled(sys.argv[2], sys.argv[3], sys.argv[4])
        return
    if len(sys.argv) != 3:
        sys.exit("usage: render.py SHELL.stl OUTDIR | --kit BOTTOM.stl LID.stl OUTDIR")
    normals, vertices = read_stl(sys.argv[1])
    outdir = sys.argv[2]
    # The whole part, from the front right and above, so that the recess in
    # its top shows.
    write_png(
        f"{outdir}/shell.png",
        render(normals, vertices, eye=(190.0, -260.0, 230.0)),
    )
    # The back half, cut through the centre across y and seen from the
    # front: the section shows the recess's depth and the thin rim.
    write_png(
        f"{outdir}/shell-cut.png",
        render(
            normals,
            vertices,
            eye=(120.0, -300.0, 170.0),
            cut=((0.0, 0.0, 0.0), (0.0, 1.0, 0.0)),
        ),
    )


if __name__ == "__main__":
    main()
