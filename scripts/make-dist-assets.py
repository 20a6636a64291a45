#!/usr/bin/python3
"""Makes the static files of dist/ and the window icon from our own drawing code.

Run by hand when the art changes (the build does not run it):

    /usr/bin/python3 scripts/make-dist-assets.py

Writes dist/index.html, the "Benzin" web fonts with their licence, the logos and app
icons under dist/assets/, and shell/icons/icon.png + icon.ico. Every output is a pure
function of this script and the Debian font files it reads: PNGs carry no time chunk,
the fonts keep the source's timestamps, and a file is only rewritten when its bytes
change, so a second run leaves the work tree untouched.

Needs the Debian packages python3-fonttools and fonts-dejavu-core (Debian's python3,
hence the interpreter path above).
"""

import math
import os
import struct
import sys
import zlib

try:
    from fontTools import subset
    from fontTools.pens.basePen import BasePen
    from fontTools.ttLib import TTFont
except ImportError:
    sys.exit("make-dist-assets: fontTools is missing; install the Debian package python3-fonttools "
             "and run this script with /usr/bin/python3")

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEJAVU = "/usr/share/fonts/truetype/dejavu"
FONT_REGULAR = os.path.join(DEJAVU, "DejaVuSans.ttf")
FONT_BOLD = os.path.join(DEJAVU, "DejaVuSans-Bold.ttf")
FONT_COPYRIGHT = "/usr/share/doc/fonts-dejavu-core/copyright"

START_PAGE = ('<!doctype html><meta charset="utf-8"><title>Zandor Lab</title>'
              '<style>html,body{margin:0;background:#181818}</style>'
              '<script>location.replace("zandor-lab/index.html")</script>\n')

# The Lab's palette.
WIN = (0x1C, 0x1C, 0x1E)
WHITE = (0xFF, 0xFF, 0xFF)
LILAC = (0xD4, 0xB5, 0xFE)
LILAC_MID = (0xB4, 0x8A, 0xF7)
BRAND = (0x8F, 0x5B, 0xEA)
PURPLE = (0x85, 0x67, 0xAB)
DEEP = (0x4A, 0x2F, 0x86)

written = []


def emit(rel, data):
    """Writes a file below the repo root unless it already holds exactly these bytes."""
    path = os.path.join(ROOT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                written.append((rel, len(data), "unchanged"))
                return
    except FileNotFoundError:
        pass
    with open(path, "wb") as f:
        f.write(data)
    written.append((rel, len(data), "written"))


# ---------------------------------------------------------------- fonts

# Latin text, German included, general punctuation, currency, arrows (the back link's
# "←") and letter-like symbols; the rest of DejaVu's large repertoire only adds bytes
# to every start of the program.
FONT_UNICODES = (list(range(0x20, 0x7F)) + list(range(0xA0, 0x180)) + list(range(0x2000, 0x2070))
                 + list(range(0x20A0, 0x20C0)) + list(range(0x2100, 0x2200)))


def make_font(src, weight, subfamily):
    font = TTFont(src, recalcTimestamp=False)
    opts = subset.Options()
    opts.layout_features = ["*"]
    opts.name_IDs = [0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 13, 14]
    opts.name_languages = ["*"]
    opts.name_legacy = True
    opts.notdef_outline = True
    opts.glyph_names = False
    opts.drop_tables = opts.drop_tables + ["FFTM", "MATH"]
    sub = subset.Subsetter(opts)
    sub.populate(unicodes=FONT_UNICODES)
    sub.subset(font)

    # The licence of the source design asks for a new name on any modified copy.
    name = font["name"]
    full = "Benzin " + subfamily
    names = {1: "Benzin", 2: subfamily, 3: full, 4: full, 6: "Benzin-" + subfamily}
    name.names = [r for r in name.names if r.nameID not in names and r.nameID not in (16, 17)]
    for nid, text in names.items():
        name.setName(text, nid, 3, 1, 0x409)
        name.setName(text, nid, 1, 0, 0)
    font["OS/2"].usWeightClass = weight

    font.flavor = "woff"
    from io import BytesIO
    out = BytesIO()
    font.save(out, reorderTables=True)
    return out.getvalue()


def licence_text():
    with open(FONT_COPYRIGHT, "rb") as f:
        body = f.read()
    head = (b"The web font \"Benzin\" (benzin-400.woff, benzin-800.woff) is a renamed subset of\n"
            b"DejaVu Sans and DejaVu Sans Bold, taken from Debian's fonts-dejavu-core package.\n"
            b"That package's copyright file follows unchanged.\n\n")
    return head + body


# ---------------------------------------------------------------- drawing

class FlatPen(BasePen):
    """Collects a glyph's outline as closed polygons (curves cut into short lines)."""

    STEPS = 8

    def __init__(self, glyph_set):
        super().__init__(glyph_set)
        self.contours = []
        self.cur = None

    def _moveTo(self, p):
        self.cur = [p]

    def _lineTo(self, p):
        self.cur.append(p)

    def _qCurveToOne(self, p1, p2):
        p0 = self._getCurrentPoint()
        for i in range(1, self.STEPS + 1):
            t = i / self.STEPS
            u = 1 - t
            self.cur.append((u * u * p0[0] + 2 * u * t * p1[0] + t * t * p2[0],
                             u * u * p0[1] + 2 * u * t * p1[1] + t * t * p2[1]))

    def _curveToOne(self, p1, p2, p3):
        p0 = self._getCurrentPoint()
        for i in range(1, self.STEPS + 1):
            t = i / self.STEPS
            u = 1 - t
            a, b, c, d = u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t
            self.cur.append((a * p0[0] + b * p1[0] + c * p2[0] + d * p3[0],
                             a * p0[1] + b * p1[1] + c * p2[1] + d * p3[1]))

    def _closePath(self):
        if self.cur and len(self.cur) > 2:
            self.contours.append(self.cur)
        self.cur = None

    _endPath = _closePath


class Face:
    def __init__(self, path):
        self.font = TTFont(path, recalcTimestamp=False)
        self.cmap = self.font.getBestCmap()
        self.glyphs = self.font.getGlyphSet()
        self.upm = self.font["head"].unitsPerEm

    def outline(self, text, tracking=0.0):
        """Polygons of a text line in font units (y up), advancing by the glyph widths."""
        x = 0.0
        contours = []
        for ch in text:
            g = self.glyphs[self.cmap[ord(ch)]]
            pen = FlatPen(self.glyphs)
            g.draw(pen)
            contours += [[(px + x, py) for px, py in c] for c in pen.contours]
            x += g.width + tracking * self.upm
        return contours


def place(contours, box, slant=0.0, stretch=1.0, align="center"):
    """Maps font-unit polygons into the pixel box (x0, y0, x1, y1), kept in proportion,
    widened by `stretch` and sheared to the right by `slant` (a heavy slanted look)."""
    pts = [[(x * stretch + y * slant, -y) for x, y in c] for c in contours]
    xs = [p[0] for c in pts for p in c]
    ys = [p[1] for c in pts for p in c]
    minx, maxx, miny, maxy = min(xs), max(xs), min(ys), max(ys)
    x0, y0, x1, y1 = box
    s = min((x1 - x0) / (maxx - minx), (y1 - y0) / (maxy - miny))
    w, h = (maxx - minx) * s, (maxy - miny) * s
    ox = {"left": x0, "center": x0 + (x1 - x0 - w) / 2, "right": x1 - w}[align]
    oy = y0 + (y1 - y0 - h) / 2
    return [[(ox + (x - minx) * s, oy + (y - miny) * s) for x, y in c] for c in pts]


def ellipse(cx, cy, r, steps=96):
    return [(cx + r * math.cos(2 * math.pi * i / steps), cy + r * math.sin(2 * math.pi * i / steps))
            for i in range(steps)]


def rrect(x0, y0, x1, y1, r, steps=12):
    r = max(0.0, min(r, (x1 - x0) / 2, (y1 - y0) / 2))
    pts = []
    for (cx, cy, a0) in ((x1 - r, y0 + r, -90), (x1 - r, y1 - r, 0), (x0 + r, y1 - r, 90), (x0 + r, y0 + r, 180)):
        for i in range(steps + 1):
            a = math.radians(a0 + 90 * i / steps)
            pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def hole(contour):
    """A contour wound the other way, so that it cuts a hole under the non-zero rule."""
    return contour[::-1]


def scaled(contours, k, dx=0.0, dy=0.0):
    return [[(x * k + dx, y * k + dy) for x, y in c] for c in contours]


def coverage(contours, W, H, S=16):
    """Area coverage (0..1) of each pixel under the non-zero rule: S sample lines per
    pixel row, each crossing measured exactly in x."""
    buckets = [[] for _ in range(H)]
    for c in contours:
        n = len(c)
        for i in range(n):
            xa, ya = c[i]
            xb, yb = c[(i + 1) % n]
            if ya == yb:
                continue
            d = 1
            if ya > yb:
                xa, ya, xb, yb, d = xb, yb, xa, ya, -1
            e = (ya, yb, xa, (xb - xa) / (yb - ya), d)
            for r in range(max(0, math.floor(ya)), min(H - 1, math.ceil(yb) - 1) + 1):
                buckets[r].append(e)
    cov = [0.0] * (W * H)
    for r in range(H):
        edges = buckets[r]
        if not edges:
            continue
        cell = [0.0] * (W + 1)
        diff = [0.0] * (W + 2)
        for s in range(S):
            y = r + (s + 0.5) / S
            xs = sorted((xa + (y - ya) * k, d) for (ya, yb, xa, k, d) in edges if ya <= y < yb)
            wind = 0
            start = 0.0
            for x, d in xs:
                before = wind
                wind += d
                if before == 0 and wind != 0:
                    start = x
                elif before != 0 and wind == 0:
                    a, b = max(start, 0.0), min(x, float(W))
                    if b <= a:
                        continue
                    ia, ib = int(a), int(b)
                    if ia == ib:
                        cell[ia] += b - a
                    else:
                        cell[ia] += ia + 1 - a
                        diff[ia + 1] += 1
                        diff[ib] -= 1
                        if ib < W:
                            cell[ib] += b - ib
        run = 0.0
        base = r * W
        for x in range(W):
            run += diff[x]
            v = (cell[x] + run) / S
            if v > 0:
                cov[base + x] = v if v < 1 else 1.0
    return cov


def linear(c0, c1, p0, p1, alpha=1.0):
    """A paint that runs from colour c0 at point p0 to c1 at p1."""
    dx, dy = p1[0] - p0[0], p1[1] - p0[1]
    ll = dx * dx + dy * dy

    def paint(x, y):
        t = ((x - p0[0]) * dx + (y - p0[1]) * dy) / ll
        t = 0.0 if t < 0 else 1.0 if t > 1 else t
        return (c0[0] + (c1[0] - c0[0]) * t, c0[1] + (c1[1] - c0[1]) * t, c0[2] + (c1[2] - c0[2]) * t, alpha)
    return paint


class Canvas:
    """RGBA picture, premultiplied floats, painted with 'over'."""

    def __init__(self, W, H):
        self.W, self.H = W, H
        self.px = [0.0] * (W * H * 4)

    def fill(self, contours, paint, alpha=1.0):
        cov = coverage(contours, self.W, self.H)
        px = self.px
        W = self.W
        solid = None if callable(paint) else (paint[0], paint[1], paint[2], alpha)
        for i, c in enumerate(cov):
            if c <= 0:
                continue
            r, g, b, a = solid if solid else paint(i % W + 0.5, i // W + 0.5)
            a *= c
            j = i * 4
            k = 1 - a
            px[j] = r * a + px[j] * k
            px[j + 1] = g * a + px[j + 1] * k
            px[j + 2] = b * a + px[j + 2] * k
            px[j + 3] = a + px[j + 3] * k

    def rgba(self):
        out = bytearray(self.W * self.H * 4)
        px = self.px
        for i in range(0, len(px), 4):
            a = px[i + 3]
            if a <= 0:
                continue
            A = int(a * 255 + 0.5)
            if A == 0:
                continue
            for ch in range(3):
                v = int(px[i + ch] / a + 0.5)
                out[i + ch] = 255 if v > 255 else v
            out[i + 3] = A if A < 256 else 255
        return bytes(out)


def png(W, H, rgba):
    """8-bit RGBA PNG: IHDR, one IDAT, IEND; no time or text chunks. Each row takes the
    filter with the smallest sum of absolute values, the usual heuristic."""
    stride = W * 4
    raw = bytearray()
    prev = bytes(stride)
    for y in range(H):
        row = rgba[y * stride:(y + 1) * stride]
        cands = []
        f1 = bytes((row[i] - (row[i - 4] if i >= 4 else 0)) & 255 for i in range(stride))
        f2 = bytes((row[i] - prev[i]) & 255 for i in range(stride))
        f3 = bytes((row[i] - (((row[i - 4] if i >= 4 else 0) + prev[i]) >> 1)) & 255 for i in range(stride))
        f4 = bytearray(stride)
        for i in range(stride):
            a = row[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
            f4[i] = (row[i] - pred) & 255
        for ft, data in ((0, row), (1, f1), (2, f2), (3, f3), (4, bytes(f4))):
            cands.append((sum(v if v < 128 else 256 - v for v in data), ft, data))
        _, ft, data = min(cands, key=lambda t: (t[0], t[1]))
        raw.append(ft)
        raw += data
        prev = row

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def ico(pngs):
    """Windows icon file whose images are stored as PNG (sizes up to 256)."""
    head = struct.pack("<HHH", 0, 1, len(pngs))
    offset = 6 + 16 * len(pngs)
    entries = b""
    for size, data in pngs:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return head + entries + b"".join(d for _, d in pngs)


# ---------------------------------------------------------------- the pictures

BOLD = None  # Face, loaded in main()


def film_band(cx, cy, w, holes, window=True):
    """A piece of film: a band with a row of sprocket holes along each edge and a frame
    window in the middle; all holes are cut out of one shape."""
    h = w * 0.54
    x0, y0, x1, y1 = cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2
    shape = [rrect(x0, y0, x1, y1, w * 0.07)]
    hw = w * (0.07 if holes > 4 else 0.11)
    hh = h * (0.11 if holes > 4 else 0.15)
    pitch = (w - 2 * w * 0.06 - hw) / max(1, holes - 1)
    for i in range(holes):
        hx = x0 + w * 0.06 + i * pitch
        for hy in (y0 + h * 0.08, y1 - h * 0.08 - hh):
            shape.append(hole(rrect(hx, hy, hx + hw, hy + hh, hw * 0.25)))
    if window:
        wy0, wy1 = y0 + h * 0.27, y1 - h * 0.27
        shape.append(hole(rrect(x0 + w * 0.09, wy0, x1 - w * 0.09, wy1, h * 0.06)))
    return shape, (x0, y0, x1, y1)


def ring(cx, cy, r, width):
    return [ellipse(cx, cy, r), hole(ellipse(cx, cy, r - width))]


def text(s, box, slant=0.18, stretch=1.25, align="center", tracking=0.04):
    return place(BOLD.outline(s, tracking), box, slant, stretch, align)


def app_icon(N, background=WIN, detailed=None, band=None):
    """The Lab's icon: a rounded dark square with a lilac piece of film whose frame shows
    the maker's ring, and the word LAB underneath; small sizes keep only the film."""
    if detailed is None:
        detailed = N >= 48
    k = N / 100.0
    cv = Canvas(N, N)
    if callable(background):
        cv.fill(scaled([rrect(0, 0, 100, 100, 22)], k), background(k))
    else:
        cv.fill(scaled([rrect(0, 0, 100, 100, 22)], k), background)
    paint = band or linear(LILAC_MID, BRAND, (14 * k, 20 * k), (86 * k, 66 * k))
    if detailed:
        shape, (x0, y0, x1, y1) = film_band(50, 42, 72, 7)
        cv.fill(scaled(shape, k), paint)
        cv.fill(scaled(ring(50, 42, 6.2, 2.2), k), LILAC)
        cv.fill(text("LAB", (30 * k, 68 * k, 70 * k, 81 * k), tracking=0.12), WHITE)
    else:
        # At 16 pixels sprocket holes only blur; the framed band alone still reads as film.
        shape, _ = film_band(50, 50, 80, 4 if N >= 24 else 0)
        cv.fill(scaled(shape, k), paint)
    return cv


def catalogue_icon(N):
    """The Lab in the style of the maker's product catalogue: the same film on a purple
    tile, drawn in white."""
    def tile(k):
        return linear(PURPLE, DEEP, (0, 0), (100 * k, 100 * k))
    k = N / 100.0
    cv = Canvas(N, N)
    cv.fill(scaled([rrect(0, 0, 100, 100, 24)], k), tile(k))
    shape, _ = film_band(50, 42, 72, 7)
    cv.fill(scaled(shape, k), WHITE)
    cv.fill(scaled(ring(50, 42, 6.2, 2.2), k), WHITE, alpha=0.9)
    cv.fill(text("LAB", (30 * k, 68 * k, 70 * k, 81 * k), tracking=0.12), WHITE)
    return cv


def logo_mark(colour):
    """The maker's mark: a ring crossed by a slanted bar, then ORVELLE in heavy slanted
    capitals; 291 x 64."""
    cv = Canvas(291, 64)
    cv.fill(ring(32, 32, 27, 8), colour)
    bar = [(14, 54), (22, 58), (50, 10), (42, 6)]
    cv.fill([bar], colour)
    cv.fill(text("ORVELLE", (72, 14, 289, 50), align="left"), colour)
    return cv


def logo_word(main, accent):
    """The maker's word mark over three lines, the last one smaller in the accent colour,
    with a small registered sign; 400 x 81."""
    cv = Canvas(400, 81)
    first = text("ORVELLE", (2, 2, 280, 30), slant=0.22, stretch=1.35, align="left")
    cv.fill(first, main)
    right = max(x for c in first for x, _ in c)
    cv.fill(place(BOLD.outline("\u00ae"), (right + 3, 2, right + 13, 12)), main)
    cv.fill(text("LUMENHORT", (2, 34, 398, 56), slant=0.22, stretch=1.35, align="left"), main)
    cv.fill(text("FILM \u00b7 FOTO \u00b7 VIDEO", (3, 62, 398, 76), slant=0.22, stretch=1.2,
                 align="left", tracking=0.1), accent)
    return cv


def main():
    global BOLD
    BOLD = Face(FONT_BOLD)

    emit("dist/index.html", START_PAGE.encode("utf-8"))

    emit("dist/assets/benzin-400.woff", make_font(FONT_REGULAR, 400, "Regular"))
    emit("dist/assets/benzin-800.woff", make_font(FONT_BOLD, 800, "Bold"))
    emit("dist/assets/benzin-LICENSE.txt", licence_text())

    for n in (180, 512):
        emit("dist/assets/appicons/zandor-lab-%d.png" % n, png(n, n, app_icon(n).rgba()))
    emit("dist/assets/icons/lab.png", png(256, 256, catalogue_icon(256).rgba()))
    for name, colour in (("white", WHITE), ("dark", WIN)):
        emit("dist/assets/logo-mark-%s.png" % name, png(291, 64, logo_mark(colour).rgba()))
    for name, colour, accent in (("white", WHITE, LILAC), ("dark", WIN, BRAND)):
        emit("dist/assets/logo-word-%s.png" % name, png(400, 81, logo_word(colour, accent).rgba()))

    sizes = (16, 24, 32, 48, 64, 256)
    images = {n: png(n, n, app_icon(n).rgba()) for n in sizes}
    emit("shell/icons/icon.png", images[256])
    emit("shell/icons/icon.ico", ico([(n, images[n]) for n in sizes]))

    for rel, size, state in written:
        print("%-40s %8d  %s" % (rel, size, state))


if __name__ == "__main__":
    sys.exit(main())
