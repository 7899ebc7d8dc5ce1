#!/usr/bin/python3
"""Render the three photographs that the demo reset stores.

The pictures are painted procedurally (no image is downloaded or copied), so
the repository keeps the recipe rather than only the bytes.  Every random
source is seeded: running the script twice writes byte-identical files.

Usage: render_demo_photos.py [OUTPUT_DIR [FILE_NAME ...]]
The default output folder is src/demo/photos next to this script's repository;
naming files renders only those (handy while adjusting one scene).

Needs Debian's python3-pil and python3-numpy (run with /usr/bin/python3).
"""

import math
import os
import sys

import numpy as np
from PIL import Image, ImageDraw

W, H = 1280, 853
SS = 2  # supersampling factor of the vector layers (anti-aliasing)


# --------------------------------------------------------------------------
# Raster helpers (float32 arrays, H x W x C, values 0..1)
# --------------------------------------------------------------------------

def _box(a, k, axis):
    pad = [(0, 0)] * a.ndim
    pad[axis] = (k + 1, k)
    p = np.pad(a, pad, mode="edge")
    c = np.cumsum(p, axis=axis, dtype=np.float64)
    n = a.shape[axis]
    hi = np.take(c, np.arange(2 * k + 1, 2 * k + 1 + n), axis=axis)
    lo = np.take(c, np.arange(0, n), axis=axis)
    return ((hi - lo) / (2 * k + 1)).astype(np.float32)


def blur(a, sigma):
    """Gaussian-like blur: three box passes per axis."""
    if sigma <= 0.3:
        return a
    k = int(round((math.sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0))
    k = max(k, 1)
    for _ in range(3):
        a = _box(a, k, 0)
        a = _box(a, k, 1)
    return a


def value_noise(rng, cell_x, cell_y=None, w=W, h=H):
    cell_y = cell_x if cell_y is None else cell_y
    gw = int(w / cell_x) + 4
    gh = int(h / cell_y) + 4
    g = rng.random((gh, gw)).astype(np.float32)
    big = Image.fromarray(g, "F").resize(
        (int(gw * cell_x), int(gh * cell_y)), Image.BICUBIC)
    ox, oy = int(cell_x * 1.5), int(cell_y * 1.5)
    return np.asarray(big)[oy:oy + h, ox:ox + w].copy()


def fbm(rng, cell, octaves=4, aspect=1.0, w=W, h=H):
    total = np.zeros((h, w), np.float32)
    amp, norm = 1.0, 0.0
    for o in range(octaves):
        c = max(cell / (2 ** o), 1.0)
        total += amp * value_noise(rng, c * aspect, c, w, h)
        norm += amp
        amp *= 0.5
    return total / norm


def vgrad(top, bottom, y0=0, y1=H):
    """Vertical colour gradient across the whole canvas."""
    t = np.clip((np.arange(H, dtype=np.float32) - y0) / max(y1 - y0, 1), 0, 1)
    top = np.array(top, np.float32)
    bottom = np.array(bottom, np.float32)
    col = top[None, :] * (1 - t[:, None]) + bottom[None, :] * t[:, None]
    return np.repeat(col[:, None, :], W, axis=1)


def radial(cx, cy, rx, ry=None):
    ry = rx if ry is None else ry
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float32)
    d2 = ((xx - cx) / rx) ** 2 + ((yy - cy) / ry) ** 2
    return np.exp(-d2)


def over(canvas, rgb, alpha, sigma=0.0):
    """Composite a straight-alpha layer onto the canvas, optionally defocused."""
    prem = rgb * alpha
    if sigma > 0.3:
        prem = blur(prem, sigma)
        alpha = blur(alpha, sigma)
    return canvas * (1 - alpha) + prem


def shade(rgb, amount, noise):
    """Modulate colours by a noise field (0..1) to give surfaces texture."""
    return rgb * (1.0 + amount * (noise[..., None] - 0.5) * 2.0)


# --------------------------------------------------------------------------
# Vector layers drawn with PIL at SS x resolution
# --------------------------------------------------------------------------

def c255(col, a=1.0):
    return (int(max(0, min(1, col[0])) * 255 + 0.5),
            int(max(0, min(1, col[1])) * 255 + 0.5),
            int(max(0, min(1, col[2])) * 255 + 0.5),
            int(max(0, min(1, a)) * 255 + 0.5))


class Layer:
    def __init__(self):
        self.im = Image.new("RGBA", (W * SS, H * SS), (0, 0, 0, 0))
        self.d = ImageDraw.Draw(self.im)

    def poly(self, pts, col, a=1.0):
        self.d.polygon([(x * SS, y * SS) for x, y in pts], fill=c255(col, a))

    def ellipse(self, cx, cy, rx, ry, col, a=1.0):
        self.d.ellipse([(cx - rx) * SS, (cy - ry) * SS,
                        (cx + rx) * SS, (cy + ry) * SS], fill=c255(col, a))

    def rect(self, x0, y0, x1, y1, col, a=1.0):
        self.d.rectangle([x0 * SS, y0 * SS, x1 * SS - 1, y1 * SS - 1],
                         fill=c255(col, a))

    def line(self, pts, col, width, a=1.0):
        pts = [(x * SS, y * SS) for x, y in pts]
        wpx = max(1, int(round(width * SS)))
        self.d.line(pts, fill=c255(col, a), width=wpx, joint="curve")
        if width * SS >= 3:  # round caps
            r = wpx / 2.0
            for x, y in (pts[0], pts[-1]):
                self.d.ellipse([x - r, y - r, x + r, y + r], fill=c255(col, a))

    def arrays(self):
        a = np.asarray(self.im).astype(np.float32) / 255.0
        rgb, al = a[..., :3], a[..., 3:4]
        prem = (rgb * al).reshape(H, SS, W, SS, 3).mean(axis=(1, 3))
        al = al.reshape(H, SS, W, SS, 1).mean(axis=(1, 3))
        rgb = np.where(al > 1e-4, prem / np.maximum(al, 1e-4), 0.0)
        return rgb.astype(np.float32), al.astype(np.float32)


def leaf_pts(x, y, length, width, angle, n=14, blunt=0.7):
    """A pointed leaf from its base (x, y) along angle (radians)."""
    ca, sa = math.cos(angle), math.sin(angle)
    side1, side2 = [], []
    for i in range(n + 1):
        t = i / n
        half = width * 0.5 * (math.sin(math.pi * t) ** blunt) * (1.0 - 0.25 * t)
        u = t * length
        side1.append((x + u * ca - half * sa, y + u * sa + half * ca))
        side2.append((x + u * ca + half * sa, y + u * sa - half * ca))
    return side1 + side2[::-1]


def ellipse_pts(cx, cy, rx, ry, angle=0.0, n=28):
    ca, sa = math.cos(angle), math.sin(angle)
    pts = []
    for i in range(n):
        t = 2 * math.pi * i / n
        ex, ey = rx * math.cos(t), ry * math.sin(t)
        pts.append((cx + ex * ca - ey * sa, cy + ex * sa + ey * ca))
    return pts


def jitter(col, rng, amount):
    return tuple(float(c) * (1 + amount * (rng.random() * 2 - 1)) for c in col)


def rough_pts(cx, cy, rx, ry, angle, rng, n=9, rough=0.18):
    """An irregular blob, for field stones."""
    ca, sa = math.cos(angle), math.sin(angle)
    pts = []
    for i in range(n):
        t = 2 * math.pi * (i + (rng.random() - 0.5) * 0.5) / n
        k = 1 + rough * (rng.random() * 2 - 1)
        ex = rx * k * math.copysign(abs(math.cos(t)) ** 0.6, math.cos(t))
        ey = ry * k * math.copysign(abs(math.sin(t)) ** 0.6, math.sin(t))
        pts.append((cx + ex * ca - ey * sa, cy + ex * sa + ey * ca))
    return pts


def jitter_l(col, rng, amount, hue=0.03):
    """Vary brightness mostly, hue only a little (stone, gravel, wood)."""
    f = 1 + amount * (rng.random() * 2 - 1)
    return tuple(float(c) * f * (1 + hue * (rng.random() * 2 - 1)) for c in col)


def mix(a, b, t):
    return tuple(float(x) * (1 - t) + float(y) * t for x, y in zip(a, b))


# --------------------------------------------------------------------------
# Shared scene pieces
# --------------------------------------------------------------------------

def sky(rng, top, horizon, y_h, sun_xy, clouds=0.5):
    canvas = vgrad(top, horizon, 0, y_h)
    sx, sy = sun_xy
    glow = radial(sx, sy, 520, 420)[..., None]
    canvas = canvas + glow * np.array([0.30, 0.22, 0.08], np.float32)
    n = fbm(rng, 260, 5, aspect=2.2)
    cover = np.clip((n - (0.62 - clouds * 0.2)) * 4.0, 0, 1)
    fade = np.clip(1.0 - np.arange(H, dtype=np.float32) / (y_h * 1.05), 0, 1)
    cover = cover * (0.35 + 0.65 * fade[:, None])
    lit = fbm(rng, 90, 3)
    cloud_col = np.stack([0.98 + 0 * lit, 0.95 - 0.05 * lit,
                          0.90 - 0.10 * lit], -1)
    return canvas * (1 - cover[..., None] * 0.85) + cloud_col * cover[..., None] * 0.85


def tree_line(rng, canvas, y_base, amp, col, sigma, count=70):
    lay = Layer()
    lay.rect(0, y_base, W, y_base + 60, col)
    for _ in range(count):
        x = rng.random() * (W + 80) - 40
        r = 25 + rng.random() * amp
        lay.ellipse(x, y_base - r * 0.45 + rng.random() * 12, r * 0.9, r * 0.75,
                    jitter(col, rng, 0.12))
    rgb, al = lay.arrays()
    rgb = shade(rgb, 0.25, fbm(rng, 18, 3))
    return over(canvas, rgb, al, sigma)


def meadow_blades(rng, lay, y0, y1, count, base_col, h0, h1, flowers=0.0,
                  flower_cols=None, fr0=1.5, fr1=5.0):
    """Grass strokes whose size grows with nearness (y)."""
    for _ in range(count):
        y = y0 + (y1 - y0) * (rng.random() ** 0.8)
        t = (y - y0) / max(y1 - y0, 1)
        x = rng.random() * W
        hgt = h0 + (h1 - h0) * t
        hgt *= 0.6 + rng.random() * 0.8
        lean = (rng.random() - 0.5) * hgt * 0.6
        col = jitter(base_col, rng, 0.3)
        if rng.random() < 0.3:
            col = mix(col, (0.78, 0.80, 0.42), 0.4)  # sunlit tip
        lay.line([(x, y), (x + lean * 0.5, y - hgt * 0.6), (x + lean, y - hgt)],
                 col, 0.6 + 1.6 * t)
    if flowers > 0:
        for _ in range(int(count * flowers)):
            y = y0 + (y1 - y0) * (rng.random() ** 0.8)
            t = (y - y0) / max(y1 - y0, 1)
            x = rng.random() * W
            r = fr0 + (fr1 - fr0) * t
            r *= 0.7 + rng.random() * 0.6
            col = flower_cols[int(rng.random() * len(flower_cols))]
            lay.line([(x, y + r * 3), (x, y)], (0.25, 0.42, 0.15), max(0.6, r * 0.25))
            if col == "daisy":
                for k in range(8):
                    a = k * math.pi / 4 + rng.random() * 0.3
                    lay.poly(leaf_pts(x, y, r * 1.3, r * 0.55, a, n=6),
                             (0.97, 0.96, 0.92))
                lay.ellipse(x, y, r * 0.38, r * 0.38, (0.95, 0.75, 0.15))
            else:
                lay.ellipse(x, y, r * 0.8, r * 0.7, jitter(col, rng, 0.08))
                lay.ellipse(x - r * 0.2, y - r * 0.2, r * 0.35, r * 0.3,
                            mix(col, (1, 1, 1), 0.35))


def wood_texture(rng, streak=40.0):
    """Grain that runs along x: long cells in x, short in y."""
    n = fbm(rng, 6, 3, aspect=streak)
    fine = value_noise(rng, 30, 1.2)
    return np.clip(0.6 * n + 0.4 * fine, 0, 1)


def finish(canvas, rng, warm=(1.05, 1.0, 0.92), vignette=0.28, grain=0.018,
           light=None):
    if light is not None:
        canvas = canvas * light[..., None]
    canvas = canvas * np.array(warm, np.float32)
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float32)
    d = ((xx - W / 2) / (W * 0.62)) ** 2 + ((yy - H / 2) / (H * 0.62)) ** 2
    canvas = canvas * (1.0 - vignette * np.clip(d, 0, 1.6)[..., None] ** 1.3)
    # gentle filmic shoulder so highlights roll off instead of clipping
    canvas = np.clip(canvas, 0, None)
    canvas = canvas / (1.0 + 0.18 * canvas) * 1.18
    # luminance grain plus a little colour grain, like a real sensor
    g = rng.normal(0.0, grain, (H, W, 1)).astype(np.float32)
    gc = rng.normal(0.0, grain * 0.35, (H, W, 3)).astype(np.float32)
    canvas = canvas + g + gc
    out = (np.clip(canvas, 0, 1) * 255.0 + 0.5).astype(np.uint8)
    return Image.fromarray(out, "RGB")


# --------------------------------------------------------------------------
# 1. Garden overview in warm sunlight
# --------------------------------------------------------------------------

def wooden_box(rng, canvas, front, top_back, depth_side, plank_h, sigma=0.0,
               side="left"):
    """A raised bed: front face quad, visible side face, top rims.

    front: (x0, y_top, x1, y_bottom) of the front face.
    top_back: y of the back rim; depth_side: horizontal shift of the back.
    """
    x0, yt, x1, yb = front
    lay = Layer()
    base = (0.56, 0.38, 0.22)
    # front face planks
    n = max(1, int(round((yb - yt) / plank_h)))
    ph = (yb - yt) / n
    for i in range(n):
        col = jitter(base, rng, 0.08)
        lay.rect(x0, yt + i * ph, x1, yt + (i + 1) * ph, col)
        lay.rect(x0, yt + (i + 1) * ph - 2.0, x1, yt + (i + 1) * ph, (0.18, 0.11, 0.06))
    # corner posts
    for px in (x0, x1 - 18):
        lay.rect(px, yt - 4, px + 18, yb, mix(base, (0.30, 0.19, 0.10), 0.35))
    # side face (shadowed), receding toward the back
    if side == "left":
        sx = x0
        sp = [(sx, yt), (sx + depth_side, top_back), (sx + depth_side, top_back + (yb - yt) * 0.55), (sx, yb)]
    else:
        sx = x1
        sp = [(sx, yt), (sx + depth_side, top_back), (sx + depth_side, top_back + (yb - yt) * 0.55), (sx, yb)]
    lay.poly(sp, mix(base, (0.12, 0.08, 0.05), 0.45))
    rgb, al = lay.arrays()
    grain = wood_texture(rng)
    rgb = shade(rgb, 0.45, grain)
    rgb = rgb * vgrad((1.06, 1.04, 1.0), (0.70, 0.68, 0.66), yt, yb)
    canvas = over(canvas, rgb, al, sigma)
    # sunlit top rim of the front plank
    rim = Layer()
    rim.rect(x0, yt - 7, x1, yt + 2, (0.80, 0.62, 0.40))
    rim.poly([(x0 - 2, yt - 7), (x0 + depth_side, top_back - 5),
              (x1 + depth_side, top_back - 5), (x1 + 2, yt - 7),
              (x1 - 10, yt - 7), (x1 + depth_side - 8, top_back + 1),
              (x0 + depth_side + 8, top_back + 1), (x0 + 10, yt - 7)],
             (0.72, 0.54, 0.34))
    rgb, al = rim.arrays()
    rgb = shade(rgb, 0.35, grain)
    return over(canvas, rgb, al, sigma)


def soil_fill(rng, canvas, pts, sigma=0.0):
    lay = Layer()
    lay.poly(pts, (0.24, 0.16, 0.10))
    rgb, al = lay.arrays()
    rgb = shade(rgb, 0.6, fbm(rng, 6, 3))
    return over(canvas, rgb, al, sigma)


def draw_chard(rng, lay, x, y, size):
    stems = [(0.80, 0.12, 0.14), (0.95, 0.75, 0.15), (0.92, 0.88, 0.78),
             (0.90, 0.40, 0.10), (0.70, 0.10, 0.30)]
    stem = stems[int(rng.random() * len(stems))]
    leaves = 5 + int(rng.random() * 4)
    for k in range(leaves):
        a = -math.pi / 2 + (k / (leaves - 1) - 0.5) * 1.9 + (rng.random() - 0.5) * 0.3
        ln = size * (0.75 + rng.random() * 0.5)
        sl = ln * 0.45
        bx, by = x + math.cos(a) * sl, y + math.sin(a) * sl
        lay.line([(x, y), (bx, by)], stem, size * 0.06)
        dark = jitter((0.13, 0.32, 0.10), rng, 0.15)
        lay.poly(leaf_pts(bx, by, ln, ln * 0.62, a, blunt=0.5), dark)
        # sunlit half of the blade
        lay.poly(leaf_pts(bx + 2, by - 2, ln * 0.92, ln * 0.32, a - 0.12, blunt=0.6),
                 mix(dark, (0.45, 0.62, 0.22), 0.45), 0.8)
        # crinkles
        for j in range(5):
            t = 0.25 + j * 0.14
            cx = bx + math.cos(a) * ln * t
            cy = by + math.sin(a) * ln * t
            lay.line([(cx, cy), (cx + math.cos(a + 0.9) * ln * 0.2,
                                  cy + math.sin(a + 0.9) * ln * 0.2)],
                     mix(dark, (0, 0, 0), 0.3), 1.0, 0.6)
            lay.line([(cx, cy), (cx + math.cos(a - 0.9) * ln * 0.2,
                                  cy + math.sin(a - 0.9) * ln * 0.2)],
                     mix(dark, (0, 0, 0), 0.3), 1.0, 0.6)
        lay.line([(bx, by), (bx + math.cos(a) * ln * 0.85, by + math.sin(a) * ln * 0.85)],
                 stem, size * 0.035)


def draw_lettuce(rng, lay, x, y, r, red=False):
    base = (0.50, 0.24, 0.22) if red else (0.42, 0.66, 0.22)
    for ring, (rr, cnt) in enumerate(((1.0, 14), (0.75, 11), (0.5, 8), (0.28, 5))):
        for k in range(cnt):
            a = 2 * math.pi * k / cnt + ring * 0.4 + rng.random() * 0.3
            ln = r * rr * (0.85 + rng.random() * 0.3)
            col = jitter(mix(base, (0.75, 0.88, 0.40) if not red else (0.62, 0.50, 0.25),
                             ring * 0.22), rng, 0.08)
            pts = leaf_pts(x, y, ln, ln * 0.8, a, blunt=0.35)
            pts = [(px, y + (py - y) * 0.62) for px, py in pts]  # seen from above at an angle
            lay.poly(pts, mix(col, (0.05, 0.12, 0.03), 0.25))
            inner = leaf_pts(x, y - 1, ln * 0.9, ln * 0.6, a, blunt=0.4)
            inner = [(px, y + (py - y) * 0.62) for px, py in inner]
            lay.poly(inner, col)


def draw_herb_clump(rng, lay, x, y, r, col, kind="dots"):
    for _ in range(int(r * 5)):
        a = rng.random() * 2 * math.pi
        d = (rng.random() ** 0.6) * r
        px, py = x + math.cos(a) * d, y + math.sin(a) * d * 0.6 - r * 0.3
        c = jitter(col, rng, 0.18)
        if py < y - r * 0.3:
            c = mix(c, (0.85, 0.90, 0.60), 0.2)
        if kind == "chives":
            lay.line([(px, y + r * 0.3), (px + (rng.random() - 0.5) * 6, py - r * 0.8)], c, 1.6)
        else:
            lay.ellipse(px, py, 2.2 + rng.random() * 2, 1.8 + rng.random() * 1.6, c)


def draw_lavender(rng, lay, x, y, r):
    for _ in range(int(r * 3)):
        px = x + (rng.random() - 0.5) * r * 2
        lay.line([(px, y), (px + (rng.random() - 0.5) * 10, y - r * 0.4)],
                 jitter((0.45, 0.52, 0.40), rng, 0.15), 1.6)
    for _ in range(int(r * 2.4)):
        a = -math.pi / 2 + (rng.random() - 0.5) * 1.6
        ln = r * (0.6 + rng.random() * 0.6)
        x1 = x + math.cos(a) * ln
        y1 = y + math.sin(a) * ln
        lay.line([(x, y), (x1, y1)], (0.40, 0.48, 0.36), 1.0)
        col = jitter((0.52, 0.40, 0.74), rng, 0.12)
        for j in range(5):
            t = 0.72 + j * 0.07
            lay.ellipse(x + math.cos(a) * ln * t, y + math.sin(a) * ln * t,
                        1.9, 2.6, mix(col, (0.85, 0.78, 0.95), 0.3 if j % 2 else 0.0))


def draw_fruit_tree(rng, lay, x, y, h, leaf_col):
    lay.line([(x + 12, y + 2), (x + 12, y - h * 0.85)], (0.58, 0.48, 0.34), 2.2)  # stake
    lay.line([(x, y), (x + 1, y - h * 0.6)], (0.36, 0.26, 0.18), 3.4)
    cx, cy = x, y - h * 0.78
    rw, rh = h * 0.42, h * 0.34
    for _ in range(int(h * 1.2)):
        a = rng.random() * 2 * math.pi
        d = rng.random() ** 0.5
        px, py = cx + math.cos(a) * rw * d, cy + math.sin(a) * rh * d
        lit = max(0.0, (px - cx) / rw * 0.5 - (py - cy) / rh * 0.5)
        col = mix(jitter(leaf_col, rng, 0.15), (0.70, 0.78, 0.35), lit * 0.6)
        lay.ellipse(px, py, 3 + rng.random() * 4, 2.5 + rng.random() * 3, col)


def render_garden():
    rng = np.random.default_rng(20260501)
    y_h = 330
    canvas = sky(rng, (0.30, 0.52, 0.82), (0.84, 0.86, 0.84), y_h, (1120, 40), 0.45)

    canvas = tree_line(rng, canvas, 318, 50, (0.22, 0.34, 0.24), 4.0)
    canvas = tree_line(rng, canvas, 338, 30, (0.20, 0.36, 0.16), 3.0, count=50)

    # meadow ground
    g = vgrad((0.46, 0.60, 0.24), (0.30, 0.48, 0.14), 340, H)
    gl = Layer()
    gl.rect(0, 345, W, H, (1, 1, 1))
    _, al = gl.arrays()
    g = shade(g, 0.35, fbm(rng, 30, 4))
    canvas = over(canvas, g, al, 1.5)
    lay = Layer()
    meadow_blades(rng, lay, 345, 520, 9000, (0.34, 0.50, 0.16), 3, 16, flowers=0.05,
                  flower_cols=["daisy", (0.95, 0.85, 0.25), (0.70, 0.50, 0.80)],
                  fr0=1.0, fr1=2.5)
    rgb, al = lay.arrays()
    canvas = over(canvas, rgb, al, 1.4)

    # young fruit trees in the meadow, with their shadows
    sh = Layer()
    trees = [(830, 420, 120), (960, 432, 135), (1100, 418, 115), (1225, 440, 140),
             (735, 400, 85)]
    for x, y, h in trees:
        sh.ellipse(x - h * 0.3, y + 4, h * 0.38, h * 0.06, (0, 0, 0), 0.35)
    rgb, al = sh.arrays()
    canvas = over(canvas, rgb, al, 5.0)
    lay = Layer()
    for x, y, h in trees:
        draw_fruit_tree(rng, lay, x, y, h, (0.24, 0.42, 0.14))
    rgb, al = lay.arrays()
    canvas = over(canvas, rgb, al, 1.6)

    # small glass greenhouse at the left
    canvas = greenhouse_exterior(rng, canvas)

    # lawn in front, sharper toward the viewer
    lay = Layer()
    meadow_blades(rng, lay, 500, 880, 12000, (0.30, 0.48, 0.13), 10, 30, flowers=0.02,
                  flower_cols=["daisy", (0.95, 0.85, 0.25)], fr0=2.0, fr1=4.0)
    rgb, al = lay.arrays()
    canvas = over(canvas, rgb, al, 0.6)

    # gravel path from the foreground toward the meadow
    canvas = gravel_path(rng, canvas)

    # dry-stone wall on the right with herbs and lavender on top
    canvas = stone_wall(rng, canvas)

    # a raised bed in the middle distance with lettuce rows
    canvas = soil_fill(rng, canvas, [(250, 520), (275, 478), (560, 480), (560, 525)], 0.8)
    lay = Layer()
    for row in range(2):
        for k in range(6):
            draw_lettuce(rng, lay, 300 + k * 45 + row * 20, 490 + row * 18, 16,
                         red=(k + row) % 3 == 0)
    rgb, al = lay.arrays()
    canvas = over(canvas, rgb, al, 0.8)
    canvas = wooden_box(rng, canvas, (240, 522, 566, 575), 478, 28, 18, 0.8)

    # shadows cast by the foreground beds (sun from the upper right)
    sh = Layer()
    sh.poly([(-40, 790), (470, 800), (420, 853), (-40, 853)], (0, 0, 0), 0.45)
    sh.poly([(860, 640), (1280, 640), (1280, 853), (800, 853)], (0, 0, 0), 0.35)
    rgb, al = sh.arrays()
    canvas = over(canvas, rgb, al, 8.0)

    # foreground left bed: chard and herbs
    canvas = soil_fill(rng, canvas, [(-10, 612), (20, 548), (470, 552), (462, 612)])
    lay = Layer()
    for k in range(6):
        draw_chard(rng, lay, 40 + k * 74 + rng.random() * 10, 590 + rng.random() * 10, 90)
    for k in range(5):
        draw_herb_clump(rng, lay, 60 + k * 85, 606, 26, (0.22, 0.48, 0.14),
                        "chives" if k % 2 else "dots")
    rgb, al = lay.arrays()
    rgb = shade(rgb, 0.25, fbm(rng, 8, 3))
    canvas = over(canvas, rgb, al)
    canvas = wooden_box(rng, canvas, (-30, 612, 475, 810), 552, 26, 40, side="right")

    # foreground right bed: lettuce and herbs
    canvas = soil_fill(rng, canvas, [(880, 660), (930, 590), (1290, 590), (1290, 660)])
    lay = Layer()
    for row in range(2):
        for k in range(5):
            x = 930 + k * 78 + row * 34
            y = 615 + row * 30
            if (k + row) % 4 == 3:
                draw_herb_clump(rng, lay, x, y + 8, 28, (0.36, 0.56, 0.22))
            else:
                draw_lettuce(rng, lay, x, y, 34 + row * 4, red=(k == 1 and row == 0))
    rgb, al = lay.arrays()
    rgb = shade(rgb, 0.2, fbm(rng, 6, 3))
    canvas = over(canvas, rgb, al)
    canvas = wooden_box(rng, canvas, (870, 662, 1300, 853), 590, 60, 42)

    light = 0.88 + 0.22 * radial(1150, 0, 1100, 900)
    return finish(canvas, rng, warm=(1.07, 1.0, 0.88), light=light)


def greenhouse_exterior(rng, canvas):
    fx0, fx1 = 95, 300     # front gable face
    ey, by = 318, 462      # eave and base of the front
    ridge = (198, 250)
    sx1 = 420              # back corner of the side face
    sey, sby, sridge = 330, 452, (318, 262)
    frame = (0.86, 0.87, 0.86)
    shadow = (0.55, 0.57, 0.58)

    # ground shadow
    sh = Layer()
    sh.poly([(fx0 - 60, by + 8), (fx1, by + 4), (sx1, sby + 2), (sx1 - 90, sby + 16),
             (fx0 - 90, by + 22)], (0, 0, 0), 0.35)
    rgb, al = sh.arrays()
    canvas = over(canvas, rgb, al, 6.0)

    # what is seen through the glass: plants inside
    inside = Layer()
    inside.poly([(fx0, by), (fx0, ey), ridge, (fx1, ey), (sx1, sey), (sx1, sby), (fx1, by)],
                (0.42, 0.52, 0.40))
    for _ in range(260):
        x = fx0 + 6 + rng.random() * (sx1 - fx0 - 12)
        y = by - 10 - rng.random() * 90
        inside.ellipse(x, y, 4 + rng.random() * 6, 4 + rng.random() * 5,
                       jitter((0.20, 0.40, 0.14), rng, 0.25))
    for _ in range(14):
        x = fx0 + 10 + rng.random() * (sx1 - fx0 - 20)
        y = by - 30 - rng.random() * 60
        inside.ellipse(x, y, 3, 4, (0.78, 0.15, 0.08))
    rgb, al = inside.arrays()
    canvas = over(canvas, rgb, al, 1.8)

    # glass: sky reflection on the roof, haze on the walls
    glass = Layer()
    glass.poly([(fx0, by), (fx0, ey), (fx1, ey), (fx1, by)], (0.82, 0.88, 0.90), 0.30)
    glass.poly([(fx1, by), (fx1, ey), (sx1, sey), (sx1, sby)], (0.70, 0.78, 0.82), 0.38)
    glass.poly([(fx0, ey), ridge, (fx1, ey)], (0.88, 0.92, 0.95), 0.35)
    glass.poly([ridge, sridge, (sx1, sey), (fx1, ey)], (0.92, 0.95, 0.98), 0.62)
    # diagonal glints
    for k in range(4):
        gx = fx0 + 25 + k * 60
        glass.poly([(gx, by - 8), (gx + 18, by - 8), (gx + 50, ey + 6), (gx + 36, ey + 6)],
                   (1, 1, 1), 0.16)
    rgb, al = glass.arrays()
    canvas = over(canvas, rgb, al, 1.2)

    fr = Layer()
    # front face frame and mullions
    for x in np.linspace(fx0, fx1, 5):
        fr.line([(x, by), (x, ey)], frame, 3.2)
    fr.line([(fx0, ey), ridge, (fx1, ey)], frame, 3.4)
    fr.line([(fx0, ey), (fx1, ey)], frame, 2.6)
    fr.line([(fx0, by), (fx1, by)], frame, 4)
    fr.line([(fx0, (ey + by) / 2 + 10), (fx1, (ey + by) / 2 + 10)], frame, 2.2)
    # door
    fr.rect(168, 350, 228, by, (0.50, 0.58, 0.52), 0.25)
    fr.line([(168, by), (168, 350), (228, 350), (228, by)], frame, 3)
    fr.ellipse(221, 410, 2.5, 2.5, (0.3, 0.3, 0.3))
    # side face
    for t in np.linspace(0, 1, 5):
        x = fx1 + (sx1 - fx1) * t
        yt = ey + (sey - ey) * t
        yb = by + (sby - by) * t
        fr.line([(x, yb), (x, yt)], shadow if t > 0 else frame, 3.0 - t)
        rx = ridge[0] + (sridge[0] - ridge[0]) * t
        ry = ridge[1] + (sridge[1] - ridge[1]) * t
        fr.line([(x, yt), (rx, ry)], frame, 2.4 - t)
    fr.line([(fx1, ey), (sx1, sey)], frame, 2.6)
    fr.line([ridge, sridge], frame, 3)
    fr.line([(fx1, by), (sx1, sby)], shadow, 3.6)
    # brick plinth
    fr.poly([(fx0 - 2, by), (fx1, by), (sx1, sby), (sx1, sby + 9), (fx1, by + 12), (fx0 - 2, by + 12)],
            (0.55, 0.36, 0.28))
    rgb, al = fr.arrays()
    return over(canvas, rgb, al, 1.0)


def gravel_path(rng, canvas):
    top_y, bot_y = 455, H
    lay = Layer()
    pts = [(598, top_y), (690, top_y), (840, bot_y + 5), (455, bot_y + 5)]
    lay.poly(pts, (0.70, 0.64, 0.54))
    rgb, al = lay.arrays()
    rgb = shade(rgb, 0.3, fbm(rng, 12, 3))
    canvas = over(canvas, rgb, al, 0.7)
    peb = Layer()
    for _ in range(14000):
        t = rng.random() ** 0.7
        y = top_y + (bot_y - top_y) * t
        xl = 598 + (455 - 598) * t
        xr = 690 + (840 - 690) * t
        x = xl + (xr - xl) * rng.random()
        r = 0.8 + 4.2 * t * (0.5 + rng.random())
        tone = rng.random()
        col = mix((0.48, 0.44, 0.38), (0.92, 0.88, 0.80), tone)
        col = jitter_l(col, rng, 0.05)
        peb.ellipse(x + r * 0.2, y + r * 0.25, r, r * 0.6, (0.25, 0.22, 0.18), 0.5)
        peb.ellipse(x, y, r, r * 0.62, col)
        if r > 2.5:
            peb.ellipse(x + r * 0.2, y - r * 0.2, r * 0.4, r * 0.25,
                        mix(col, (1, 1, 1), 0.4), 0.8)
    rgb, al = peb.arrays()
    return over(canvas, rgb, al, 0.5)


def stone_wall(rng, canvas):
    x0, x1 = 700, W + 10
    def top(x):
        return 468 - (x - x0) * 0.02
    def bottom(x):
        return 560 + (x - x0) * 0.05
    base = Layer()
    base.poly([(x0, top(x0)), (x1, top(x1)), (x1, bottom(x1)), (x0 - 12, bottom(x0))],
              (0.30, 0.27, 0.22))
    stones = Layer()
    y = 0.0
    row = 0
    while y < 1.0:
        rh = 0.20 + rng.random() * 0.06
        x = x0 - rng.random() * 30
        while x < x1:
            sw = 38 + rng.random() * 50
            yc_t, yc_b = top(x + sw / 2), bottom(x + sw / 2)
            cy = yc_t + (yc_b - yc_t) * (y + rh / 2)
            sh = (yc_b - yc_t) * rh * 0.5
            col = jitter_l(mix((0.60, 0.57, 0.51), (0.74, 0.68, 0.56), rng.random()), rng, 0.16)
            ang = (rng.random() - 0.5) * 0.15
            stones.poly(rough_pts(x + sw / 2, cy, sw * 0.5, sh * 0.98, ang, rng), col)
            stones.poly(rough_pts(x + sw / 2 + sw * 0.06, cy - sh * 0.25, sw * 0.40, sh * 0.55, ang, rng),
                        mix(col, (0.95, 0.90, 0.78), 0.22), 0.6)
            stones.poly(rough_pts(x + sw / 2 - sw * 0.05, cy + sh * 0.45, sw * 0.42, sh * 0.35, ang, rng),
                        mix(col, (0.15, 0.13, 0.10), 0.3), 0.5)
            x += sw + 1 + rng.random() * 3
        y += rh
        row += 1
    rgb, al = base.arrays()
    canvas = over(canvas, rgb, al, 0.8)
    rgb, al = stones.arrays()
    rgb = shade(rgb, 0.35, fbm(rng, 5, 3))
    canvas = over(canvas, rgb, al, 0.8)
    plants = Layer()
    x = x0 + 10
    k = 0
    while x < W:
        y = top(x) + 4
        if k % 3 == 1:
            draw_herb_clump(rng, plants, x, y, 24, (0.50, 0.58, 0.44))
        else:
            draw_lavender(rng, plants, x, y, 34 + rng.random() * 10)
        x += 30 + rng.random() * 18
        k += 1
    rgb, al = plants.arrays()
    return over(canvas, rgb, al, 0.9)


# --------------------------------------------------------------------------
# 2. Tomatoes inside the greenhouse
# --------------------------------------------------------------------------

def draw_tomato_leaf(rng, lay, x, y, angle, length, col):
    ex = x + math.cos(angle) * length
    ey = y + math.sin(angle) * length + length * 0.15
    lay.line([(x, y), ((x + ex) / 2, (y + ey) / 2 - length * 0.08), (ex, ey)],
             mix(col, (0.5, 0.6, 0.3), 0.3), 2.2)
    pairs = 3
    for j in range(pairs + 1):
        t = 0.3 + j * 0.7 / pairs
        px = x + (ex - x) * t
        py = y + (ey - y) * t - length * 0.08 * math.sin(math.pi * t)
        ln = length * (0.46 - 0.05 * j) if j < pairs else length * 0.5
        for side in (-1, 1) if j < pairs else (0,):
            a = angle + side * (0.9 + rng.random() * 0.3) + 0.25
            c = jitter(col, rng, 0.14)
            pts = leaf_pts(px, py, ln, ln * 0.62, a, n=16, blunt=0.5)
            # serrated margin: push every other outline point outward
            cxl = sum(p[0] for p in pts) / len(pts)
            cyl = sum(p[1] for p in pts) / len(pts)
            pts = [(cxl + (p[0] - cxl) * (1.12 if i % 2 else 0.96),
                    cyl + (p[1] - cyl) * (1.12 if i % 2 else 0.96)) for i, p in enumerate(pts)]
            lay.poly(pts, c)
            lay.poly(leaf_pts(px, py - 1, ln * 0.85, ln * 0.22, a - 0.08 * side, blunt=0.6),
                     mix(c, (0.62, 0.78, 0.32), 0.35), 0.85)
            lay.line([(px, py), (px + math.cos(a) * ln * 0.85, py + math.sin(a) * ln * 0.85)],
                     mix(c, (0.08, 0.16, 0.04), 0.4), 1.0, 0.7)


def draw_plum_tomato(lay, x, y, rx, ry, tilt, ripe, rng):
    red = mix((0.78, 0.10, 0.05), (0.98, 0.55, 0.10), 1 - ripe)
    if ripe < 0.25:
        red = mix((0.45, 0.62, 0.20), (0.80, 0.55, 0.15), ripe * 3)
    lay.poly(ellipse_pts(x, y, rx, ry, tilt, 30), mix(red, (0.12, 0.0, 0.0), 0.35))
    lay.poly(ellipse_pts(x - rx * 0.1, y - ry * 0.06, rx * 0.86, ry * 0.88, tilt, 30), red)
    lay.poly(ellipse_pts(x - rx * 0.25, y - ry * 0.18, rx * 0.55, ry * 0.6, tilt, 24),
             mix(red, (1.0, 0.6, 0.4), 0.25), 0.7)
    lay.poly(ellipse_pts(x - rx * 0.38, y - ry * 0.38, rx * 0.16, ry * 0.12, tilt, 12),
             (1, 0.95, 0.9), 0.75)
    # calyx
    top_x = x + math.sin(tilt) * ry * 0.92
    top_y = y - math.cos(tilt) * ry * 0.92
    for k in range(5):
        a = k * 2 * math.pi / 5 + rng.random() * 0.4
        lay.poly(leaf_pts(top_x, top_y, rx * 0.8, rx * 0.28, a, n=6),
                 (0.22, 0.42, 0.12))
    return top_x, top_y


def draw_truss(rng, lay, x, y, count, ripe_base):
    lay.line([(x, y), (x + 12, y + 14), (x + 20, y + 30)], (0.30, 0.48, 0.18), 2.6)
    for k in range(count):
        t = k / max(count - 1, 1)
        tx = x + 6 + k * 22 - (k % 2) * 12 + rng.random() * 6
        ty = y + 42 + (k % 2) * 32 + t * 40 + rng.random() * 6
        rx = 18 + rng.random() * 4
        ry = 28 + rng.random() * 5
        tilt = (rng.random() - 0.5) * 0.5
        ripe = min(1.0, ripe_base + (rng.random() - 0.3) * 0.35 - t * 0.1)
        cx, cy = draw_plum_tomato(lay, tx, ty, rx, ry, tilt, ripe, rng)
        lay.line([(x + 16, y + 24), (cx, cy)], (0.30, 0.48, 0.18), 1.8)


def draw_basil(rng, lay, x, y, size):
    leaves = []
    for _ in range(int(size * 0.45)):
        a = -math.pi / 2 + (rng.random() - 0.5) * 2.4
        d = (rng.random() ** 0.7) * size * 0.75
        px = x + math.cos(a) * d * 1.15
        py = y + math.sin(a) * d * 0.75
        leaves.append((py, px, a))
    leaves.sort()  # paint the upper, farther leaves first
    for py, px, a in leaves:
        ln = size * (0.30 + rng.random() * 0.16)
        la = a + (rng.random() - 0.5) * 1.0
        col = jitter((0.30, 0.62, 0.15), rng, 0.12)
        lay.line([(x + (px - x) * 0.3, y + 10), (px, py)], (0.30, 0.50, 0.16), 2.0)
        lay.poly(leaf_pts(px, py, ln, ln * 0.66, la, blunt=0.4),
                 mix(col, (0.04, 0.12, 0.02), 0.45))
        lay.poly(leaf_pts(px + math.cos(la) * 1.5, py + math.sin(la) * 1.5 - 1,
                          ln * 0.9, ln * 0.56, la, blunt=0.4), col)
        lay.poly(leaf_pts(px + 2, py - 2, ln * 0.65, ln * 0.22, la - 0.18, blunt=0.6),
                 (0.72, 0.90, 0.50), 0.6)
        lay.line([(px, py), (px + math.cos(la) * ln * 0.82, py + math.sin(la) * ln * 0.82)],
                 mix(col, (0.45, 0.70, 0.30), 0.5), 1.2, 0.8)
        for j in (0.3, 0.5, 0.7):
            vx = px + math.cos(la) * ln * j
            vy = py + math.sin(la) * ln * j
            for sgn in (-1, 1):
                lay.line([(vx, vy), (vx + math.cos(la + sgn * 0.8) * ln * 0.18,
                                     vy + math.sin(la + sgn * 0.8) * ln * 0.18)],
                         mix(col, (0.1, 0.25, 0.05), 0.4), 0.8, 0.6)


def render_tomatoes():
    rng = np.random.default_rng(20260502)
    # bright outside seen through the glass, out of focus
    canvas = vgrad((0.80, 0.88, 0.92), (0.55, 0.70, 0.45), 0, 520)
    bg = Layer()
    for _ in range(90):
        bg.ellipse(rng.random() * W, 380 + rng.random() * 200, 40 + rng.random() * 80,
                   30 + rng.random() * 50, jitter((0.38, 0.55, 0.26), rng, 0.2))
    rgb, al = bg.arrays()
    canvas = over(canvas, rgb, al, 14.0)
    canvas = canvas + radial(180, 60, 520, 380)[..., None] * np.array([0.25, 0.20, 0.10], np.float32)

    # glazing bars and milky glass
    fr = Layer()
    for x in range(-40, W + 100, 210):
        fr.line([(x + 40, 95), (x + 30, 640)], (0.88, 0.89, 0.87), 9)
        fr.line([(x + 46, 95), (x + 36, 640)], (0.55, 0.57, 0.56), 3)
    fr.line([(0, 330), (W, 315)], (0.86, 0.87, 0.85), 8)
    fr.poly([(-10, 80), (W + 10, 60), (W + 10, 76), (-10, 98)], (0.90, 0.90, 0.88))
    for x in range(-300, W + 300, 180):  # roof glazing bars converge upward
        fr.line([(x, 80 - 0.015 * x), (x * 0.7 + 200, -20)], (0.86, 0.87, 0.85), 7)
    rgb, al = fr.arrays()
    canvas = over(canvas, rgb, al, 2.0)
    haze = Layer()
    haze.rect(0, 0, W, 640, (0.95, 0.96, 0.94), 0.22)
    rgb, al = haze.arrays()
    canvas = over(canvas, rgb, al, 0)

    # back row of plants, well out of focus
    back = Layer()
    for x in range(60, W, 150):
        back.line([(x, 660), (x + 8, 80)], (0.62, 0.52, 0.36), 5)
        for _ in range(10):
            draw_tomato_leaf(rng, back, x + 4, 120 + rng.random() * 500,
                             math.pi * (0 if rng.random() < 0.5 else 1) + (rng.random() - 0.5),
                             60 + rng.random() * 30, (0.24, 0.40, 0.16))
        for _ in range(2):
            draw_truss(rng, back, x, 250 + rng.random() * 300, 4, 0.9)
    rgb, al = back.arrays()
    canvas = over(canvas, rgb, al, 5.0)

    # soil bed
    soil = Layer()
    soil.poly([(0, 640), (W, 630), (W, H), (0, H)], (0.27, 0.18, 0.11))
    rgb, al = soil.arrays()
    rgb = shade(rgb, 0.7, fbm(rng, 5, 4))
    rgb = rgb * vgrad((0.7, 0.7, 0.7), (1.05, 1.05, 1.05), 630, H)
    canvas = over(canvas, rgb, al, 0.8)
    clods = Layer()
    for _ in range(2500):
        y = 640 + rng.random() * (H - 640)
        t = (y - 640) / (H - 640)
        r = 1 + rng.random() * 3 * (0.5 + t)
        col = jitter((0.32, 0.22, 0.14), rng, 0.3)
        clods.ellipse(rng.random() * W, y, r, r * 0.6, col)
    rgb, al = clods.arrays()
    canvas = over(canvas, rgb, al, 0.6)

    # wet patches under the drippers
    drip_y = [(690, 0.012), (760, -0.01)]
    wet = Layer()
    for y0, slope in drip_y:
        for x in range(60, W, 120):
            y = y0 + slope * x
            wet.ellipse(x, y + 6, 42, 12, (0.10, 0.06, 0.04), 0.55)
    rgb, al = wet.arrays()
    canvas = over(canvas, rgb, al, 6.0)

    # main tomato plants, staked
    plants = Layer()
    stakes = [150, 470, 800, 1120]
    for i, sx in enumerate(stakes):
        base_y = 700 + (i % 2) * 12
        plants.line([(sx + 16, base_y + 6), (sx + 22, -10)], (0.66, 0.54, 0.36), 11)
        plants.line([(sx + 19, base_y + 6), (sx + 25, -10)], (0.82, 0.72, 0.52), 3)
        # vine winding up the stake
        pts = []
        for k in range(40):
            t = k / 39
            yy = base_y - t * (base_y + 20)
            xx = sx + 10 + math.sin(t * 18 + i) * 12 + t * 6
            pts.append((xx, yy))
        plants.line(pts, (0.28, 0.45, 0.16), 7)
        plants.line([(p[0] - 1.5, p[1]) for p in pts], (0.50, 0.66, 0.30), 2)
        for ty in range(60, base_y - 60, 120):
            plants.ellipse(sx + 18, ty, 9, 3, (0.88, 0.86, 0.78))  # ties
        for k in range(8):
            ly = 30 + k * 82 + rng.random() * 20
            side = 0 if k % 2 else math.pi
            draw_tomato_leaf(rng, plants, sx + 12, ly, side + (rng.random() - 0.5) * 0.6,
                             110 + rng.random() * 50, (0.20, 0.40, 0.13))
    rgb, al = plants.arrays()
    rgb = shade(rgb, 0.2, fbm(rng, 10, 3))
    canvas = over(canvas, rgb, al, 0.9)
    fruit = Layer()
    for i, sx in enumerate(stakes):
        for k, ty in enumerate((140, 330, 500)):
            tx = sx - 40 + (k % 2) * 60 + rng.random() * 20
            draw_truss(rng, fruit, tx, ty + rng.random() * 40, 4 + int(rng.random() * 3),
                       1.0 - (2 - k) * 0.07)
    rgb, al = fruit.arrays()
    canvas = over(canvas, rgb, al, 0.6)
    front_leaves = Layer()
    for sx in stakes:
        for k in range(2):
            draw_tomato_leaf(rng, front_leaves, sx + 14, 60 + k * 300 + rng.random() * 40,
                             (0 if k % 2 == 0 else math.pi) + (rng.random() - 0.5) * 0.4,
                             90 + rng.random() * 30, (0.22, 0.44, 0.14))
    rgb, al = front_leaves.arrays()
    canvas = over(canvas, rgb, al, 0.7)

    # drip lines lying on the soil
    dl = Layer()
    for y0, slope in drip_y:
        pts = [(x, y0 + slope * x + math.sin(x / 170.0) * 4) for x in range(-10, W + 20, 20)]
        dl.line([(x, y + 3) for x, y in pts], (0.05, 0.03, 0.02), 9, 0.5)
        dl.line(pts, (0.07, 0.07, 0.07), 7)
        dl.line([(x, y - 2) for x, y in pts], (0.40, 0.40, 0.40), 1.6, 0.8)
        for x in range(60, W, 120):
            y = y0 + slope * x + math.sin(x / 170.0) * 4
            dl.rect(x - 7, y - 5, x + 7, y + 5, (0.12, 0.12, 0.12))
            dl.rect(x - 6, y - 5, x + 6, y - 3, (0.45, 0.45, 0.45), 0.8)
    rgb, al = dl.arrays()
    canvas = over(canvas, rgb, al, 0.5)

    # basil in front
    bas = Layer()
    for k, x in enumerate((60, 300, 620, 940, 1210)):
        draw_basil(rng, bas, x + rng.random() * 40, 785 + (k % 2) * 12, 125)
    rgb, al = bas.arrays()
    rgb = shade(rgb, 0.15, fbm(rng, 6, 2))
    canvas = over(canvas, rgb, al, 0.4)

    # wooden bed edges: a front board and a side board at the left
    wood = Layer()
    wood.poly([(0, 815), (W, 808), (W, H + 2), (0, H + 2)], (0.58, 0.40, 0.24))
    wood.poly([(0, 806), (W, 799), (W, 811), (0, 818)], (0.82, 0.64, 0.42))
    rgb, al = wood.arrays()
    rgb = shade(rgb, 0.45, wood_texture(rng))
    canvas = over(canvas, rgb, al, 0.3)

    # sun rays through the roof
    rays = Layer()
    for k in range(5):
        x = 80 + k * 230 + rng.random() * 60
        rays.poly([(x, -10), (x + 90, -10), (x + 420, H), (x + 250, H)], (1.0, 0.95, 0.80), 0.07)
    rgb, al = rays.arrays()
    canvas = over(canvas, rgb, al, 25.0)

    light = 0.82 + 0.30 * radial(250, 0, 1200, 1000)
    return finish(canvas, rng, warm=(1.06, 1.0, 0.90), light=light, grain=0.018)


# --------------------------------------------------------------------------
# 3. Young apple tree on the orchard meadow
# --------------------------------------------------------------------------

def draw_apple(lay, x, y, r, rng):
    red = jitter((0.72, 0.09, 0.07), rng, 0.08)
    lay.line([(x + r * 0.05, y - r * 0.75), (x + r * 0.25, y - r * 1.45)], (0.32, 0.24, 0.12), 1.8)
    lay.ellipse(x, y, r, r * 0.94, mix(red, (0.18, 0.02, 0.0), 0.45))
    lay.ellipse(x - r * 0.07, y - r * 0.07, r * 0.90, r * 0.84, red)
    lay.ellipse(x - r * 0.18, y - r * 0.2, r * 0.62, r * 0.55, mix(red, (0.95, 0.35, 0.18), 0.35), 0.8)
    lay.ellipse(x + r * 0.30, y + r * 0.30, r * 0.35, r * 0.28, (0.85, 0.55, 0.20), 0.18)
    lay.ellipse(x - r * 0.32, y - r * 0.36, r * 0.22, r * 0.16, (1.0, 0.92, 0.86), 0.65)
    lay.ellipse(x + r * 0.04, y - r * 0.70, r * 0.18, r * 0.10, (0.30, 0.06, 0.03), 0.8)


def watering_can(rng, canvas, cx, by):
    bw, bh = 150, 128
    x0, x1 = cx - bw / 2, cx + bw / 2
    yt = by - bh
    sh = Layer()
    sh.ellipse(cx - 70, by + 2, 130, 20, (0, 0, 0), 0.45)
    rgb, al = sh.arrays()
    canvas = over(canvas, rgb, al, 7.0)

    lay = Layer()
    # spout from the lower left, rising to a rose
    lay.poly([(x0 + 8, by - 40), (x0 + 8, by - 62), (x0 - 120, yt - 30), (x0 - 128, yt - 20)],
             (0.58, 0.60, 0.60))
    lay.line([(x0 + 8, by - 58), (x0 - 122, yt - 28)], (0.80, 0.82, 0.82), 2.0)
    lay.poly(ellipse_pts(x0 - 136, yt - 30, 20, 11, -0.65, 20), (0.50, 0.52, 0.52))
    lay.poly(ellipse_pts(x0 - 140, yt - 33, 15, 8, -0.65, 20), (0.68, 0.70, 0.70))
    for k in range(9):
        a = k * 2 * math.pi / 9
        lay.ellipse(x0 - 140 + math.cos(a) * 8, yt - 33 + math.sin(a) * 4, 1.2, 1.2,
                    (0.3, 0.3, 0.3))
    # handle over the top
    arc = []
    for k in range(25):
        t = math.pi * k / 24
        arc.append((cx + 10 - math.cos(t) * 60, yt + 8 - math.sin(t) * 62))
    lay.line(arc, (0.50, 0.52, 0.52), 11)
    lay.line([(x + 1, y - 3) for x, y in arc], (0.82, 0.84, 0.84), 3)
    # back handle
    lay.line([(x1 - 4, yt + 20), (x1 + 28, yt + 36), (x1 + 30, by - 40), (x1 - 4, by - 30)],
             (0.48, 0.50, 0.50), 9)
    rgb, al = lay.arrays()
    canvas = over(canvas, rgb, al)

    # cylindrical body: metallic bands across its width
    body = Layer()
    body.rect(x0, yt, x1, by, (1, 1, 1))
    body.ellipse(cx, by, bw / 2, 10, (1, 1, 1))
    rgb, al = body.arrays()
    xs = np.arange(W, dtype=np.float32)
    u = np.clip((xs - x0) / bw, 0, 1)
    prof = (0.42 + 0.30 * np.maximum(np.sin(u * math.pi), 0.0) ** 0.7
            + 0.38 * np.exp(-((u - 0.66) / 0.07) ** 2)
            + 0.12 * np.exp(-((u - 0.22) / 0.05) ** 2)
            - 0.12 * u)
    metal = np.stack([prof * 0.96, prof * 0.99, prof * 1.0], -1)[None, :, :]
    metal = np.repeat(metal, H, axis=0)
    spangle = fbm(rng, 5, 2)
    metal = shade(metal, 0.10, spangle)
    canvas = over(canvas, metal, al)
    det = Layer()
    for yy in (yt + 26, by - 30):
        det.line([(x0, yy), (x1, yy)], (0.30, 0.32, 0.32), 3, 0.8)
        det.line([(x0, yy + 3), (x1, yy + 3)], (0.90, 0.92, 0.92), 1.5, 0.7)
    det.poly(ellipse_pts(cx, yt, bw / 2, 12, 0, 40), (0.40, 0.42, 0.42))
    det.poly(ellipse_pts(cx, yt + 2, bw / 2 - 8, 8, 0, 40), (0.15, 0.15, 0.15))
    det.line([(x0 - 1, yt), (x0 - 1, by)], (0.28, 0.30, 0.30), 2)
    rgb, al = det.arrays()
    return over(canvas, rgb, al)


def render_apple():
    rng = np.random.default_rng(20260503)
    y_h = 360
    canvas = sky(rng, (0.36, 0.58, 0.86), (0.86, 0.89, 0.88), y_h, (1050, 30), 0.55)
    canvas = tree_line(rng, canvas, 352, 60, (0.24, 0.36, 0.24), 6.0)

    # distant fruit trees, strongly defocused
    far = Layer()
    for x, y, h in ((120, 420, 150), (330, 408, 120), (1000, 412, 130), (1180, 430, 160)):
        draw_fruit_tree(rng, far, x, y, h, (0.26, 0.42, 0.18))
    rgb, al = far.arrays()

    g = vgrad((0.50, 0.62, 0.26), (0.28, 0.46, 0.12), 370, H)
    gl = Layer()
    gl.rect(0, 372, W, H, (1, 1, 1))
    _, gal = gl.arrays()
    g = shade(g, 0.35, fbm(rng, 25, 4))
    canvas = over(canvas, g, gal, 2.0)
    canvas = over(canvas, rgb, al, 5.0)

    flowers = ["daisy", "daisy", (0.97, 0.82, 0.15), (0.97, 0.82, 0.15),
               (0.62, 0.36, 0.72), (0.35, 0.45, 0.88), (0.90, 0.50, 0.62)]
    mid = Layer()
    meadow_blades(rng, mid, 374, 560, 12000, (0.34, 0.52, 0.16), 3, 18, flowers=0.12,
                  flower_cols=flowers, fr0=1.0, fr1=3.5)
    rgb, al = mid.arrays()
    canvas = over(canvas, rgb, al, 2.2)
    near = Layer()
    meadow_blades(rng, near, 540, 700, 9000, (0.32, 0.52, 0.14), 16, 34, flowers=0.10,
                  flower_cols=flowers, fr0=3.5, fr1=6.0)
    rgb, al = near.arrays()
    canvas = over(canvas, rgb, al, 0.8)

    # mulched tree disc
    cx, cy = 600, 690
    disc = Layer()
    disc.ellipse(cx, cy, 290, 78, (0.36, 0.24, 0.14))
    rgb, al = disc.arrays()
    rgb = shade(rgb, 0.5, fbm(rng, 6, 3))
    canvas = over(canvas, rgb, al, 1.2)
    chips = Layer()
    for _ in range(5000):
        a = rng.random() * 2 * math.pi
        d = rng.random() ** 0.5 * 0.97
        x = cx + math.cos(a) * 290 * d
        y = cy + math.sin(a) * 78 * d
        r = 2 + rng.random() * 4.5
        col = jitter(mix((0.30, 0.20, 0.11), (0.66, 0.50, 0.32), rng.random() ** 1.5), rng, 0.1)
        chips.poly(ellipse_pts(x, y, r, r * 0.45, rng.random() * math.pi, n=6), col)
    rgb, al = chips.arrays()
    canvas = over(canvas, rgb, al, 0.6)

    # shadow of the crown on the disc and the grass
    sh = Layer()
    sh.ellipse(cx - 140, cy + 10, 230, 50, (0, 0, 0), 0.40)
    rgb, al = sh.arrays()
    canvas = over(canvas, rgb, al, 14.0)

    # trunk, stake and tie
    tr = Layer()
    tr.line([(cx - 34, cy + 10), (cx - 34, 300)], (0.60, 0.48, 0.32), 13)
    tr.line([(cx - 37, cy + 10), (cx - 37, 300)], (0.78, 0.66, 0.48), 3)
    tr.poly([(cx - 12, cy + 4), (cx + 12, cy + 4), (cx + 5, 300), (cx - 5, 300)],
            (0.36, 0.30, 0.24))
    tr.poly([(cx + 2, cy + 4), (cx + 12, cy + 4), (cx + 5, 300), (cx + 1, 300)],
            (0.58, 0.50, 0.40), 0.8)
    tr.line([(cx - 40, 420), (cx + 8, 424)], (0.20, 0.20, 0.20), 6)
    tr.line([(cx - 40, 418), (cx + 8, 422)], (0.45, 0.45, 0.45), 1.5)
    branches = [((cx, 372), (cx - 230, 262)), ((cx, 350), (cx + 235, 250)),
                ((cx, 318), (cx - 150, 140)), ((cx, 306), (cx + 160, 128)),
                ((cx, 300), (cx + 14, 92)), ((cx, 396), (cx + 200, 356)),
                ((cx, 404), (cx - 190, 372)), ((cx, 330), (cx - 60, 120))]
    def along(branch, t):
        (x0, y0), (x1, y1) = branch
        mx, my = (x0 + x1) / 2, (y0 + y1) / 2 - 18
        u = 1 - t
        return (u * u * x0 + 2 * u * t * mx + t * t * x1,
                u * u * y0 + 2 * u * t * my + t * t * y1)
    for br in branches:
        tr.line([along(br, k / 10) for k in range(11)], (0.38, 0.30, 0.24), 5.5)
        (x0, y0), (x1, y1) = br
        for k in range(3):  # side shoots
            t = 0.35 + k * 0.22
            px, py = along(br, t)
            ang = math.atan2(y1 - y0, x1 - x0) + (0.7 if k % 2 else -0.7)
            tr.line([(px, py), (px + math.cos(ang) * 55, py + math.sin(ang) * 55 - 10)],
                    (0.40, 0.32, 0.25), 2.5)
    rgb, al = tr.arrays()
    rgb = shade(rgb, 0.3, fbm(rng, 3, 2, aspect=0.2))
    canvas = over(canvas, rgb, al)

    # foliage clustered along the branches, lit from the upper right
    def foliage(layer, count, lit_bias):
        for _ in range(count):
            br = branches[int(rng.random() * len(branches))]
            t = 0.25 + rng.random() * 0.85
            bx, by = along(br, min(t, 1.0))
            px = bx + rng.normal(0, 34)
            py = by + rng.normal(0, 26)
            lit = max(0.0, (px - cx) / 300 * 0.5 - (py - 240) / 200 * 0.5 + lit_bias)
            col = mix(jitter((0.16, 0.34, 0.10), rng, 0.2), (0.60, 0.74, 0.30), min(lit, 1) * 0.6)
            la = rng.random() * 2 * math.pi
            ln = 17 + rng.random() * 10
            layer.poly(leaf_pts(px, py, ln, ln * 0.5, la, n=8), col)
            layer.line([(px, py), (px + math.cos(la) * ln * 0.8, py + math.sin(la) * ln * 0.8)],
                       mix(col, (0.85, 0.9, 0.6), 0.3), 0.8, 0.7)
    back = Layer()
    foliage(back, 1900, -0.2)
    rgb, al = back.arrays()
    rgb = shade(rgb, 0.2, fbm(rng, 6, 2))
    canvas = over(canvas, rgb, al)
    ap = Layer()
    for br in branches:
        for k in range(3 + int(rng.random() * 2)):
            t = 0.4 + rng.random() * 0.6
            px, py = along(br, t)
            draw_apple(ap, px + rng.normal(0, 14), py + 22 + rng.random() * 10,
                       15 + rng.random() * 4, rng)
    rgb, al = ap.arrays()
    canvas = over(canvas, rgb, al)
    front = Layer()
    foliage(front, 260, 0.15)
    rgb, al = front.arrays()
    canvas = over(canvas, rgb, al)

    canvas = watering_can(rng, canvas, 920, 730)

    # foreground grass, a little out of focus
    fg = Layer()
    meadow_blades(rng, fg, 760, 900, 3500, (0.30, 0.50, 0.12), 30, 60, flowers=0.06,
                  flower_cols=flowers, fr0=6.0, fr1=9.0)
    rgb, al = fg.arrays()
    canvas = over(canvas, rgb, al, 2.5)

    light = 0.86 + 0.24 * radial(1050, 0, 1200, 900)
    return finish(canvas, rng, warm=(1.05, 1.0, 0.90), light=light)


# --------------------------------------------------------------------------

# file name, renderer, JPEG quality (chosen so each file weighs about what a
# camera photograph of that size would)
PHOTOS = (
    ("sonnengarten-uebersicht.jpg", render_garden, 93),
    ("tomaten-im-gewaechshaus.jpg", render_tomatoes, 90),
    ("apfelbaum-auf-der-obstwiese.jpg", render_apple, 90),
)


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    default_out = os.path.join(os.path.dirname(here), "src", "demo", "photos")
    out = argv[1] if len(argv) > 1 else default_out
    os.makedirs(out, exist_ok=True)
    only = set(argv[2:])
    for name, render, quality in PHOTOS:
        if only and name not in only:
            continue
        img = render()
        path = os.path.join(out, name)
        img.save(path, "JPEG", quality=quality, subsampling="4:2:0",
                 optimize=True, progressive=False)
        print("%s %d bytes" % (path, os.path.getsize(path)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
