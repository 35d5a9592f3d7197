#!/usr/bin/python3
"""What other readers of Sun raster files get wrong, checked on the readers
installed: each point that `rashost info` names (its `portability` lines,
host/core/account.cpp) claims that some readers refuse or misread a kind of file.
This makes a small fixture of each kind, has every reader named read it and
fails when a claim is no longer true, so that the texts can be corrected.

    tests/peers/check-peers.py RASHOST EDGE WORKDIR

RASHOST is rashost (with $RAS_FILTER set), the reference for the picture a
file holds; EDGE the fixture generator (tests/edge/make_edge.cpp).  The
readers: netpbm's rasttopnm, ImageMagick, GraphicsMagick, Pillow, FFmpeg and
the KDE image plugins through PyQt5.  A reader that is not installed is
reported and its claims are not checked; the run fails then, unless
$PEERS_ALLOW_MISSING is set.
"""

import json
import os
import shutil
import subprocess
import sys

RASHOST, EDGE, WORK = sys.argv[1:4]
os.makedirs(WORK, exist_ok=True)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, stdin=subprocess.DEVNULL, timeout=60, **kw)


# ---- Pictures: (width, height, RGBA bytes), or None when refused ----------

def parse_pnm(data):
    """PBM, PGM, PPM (binary) or PAM into RGBA."""
    fields, i = [], 0
    magic = data[:2]
    if magic == b'P7':
        header, _, body = data.partition(b'ENDHDR\n')
        kv = dict(l.split(b' ', 1) for l in header.split(b'\n')[1:] if b' ' in l)
        w, h, depth = int(kv[b'WIDTH']), int(kv[b'HEIGHT']), int(kv[b'DEPTH'])
        out = bytearray()
        for p in range(w * h):
            px = body[p * depth:(p + 1) * depth]
            if depth == 1: out += bytes([px[0]] * 3 + [255])
            elif depth == 2: out += bytes([px[0]] * 3 + [px[1]])
            elif depth == 3: out += px + b'\xff'
            else: out += px
        return w, h, bytes(out)
    need = 2 if magic == b'P4' else 3
    i = 2
    while len(fields) < need:
        if i >= len(data):
            return None
        while data[i:i + 1].isspace(): i += 1
        if data[i:i + 1] == b'#':
            while data[i:i + 1] != b'\n': i += 1
            continue
        j = i
        while not data[j:j + 1].isspace(): j += 1
        fields.append(int(data[i:j]))
        i = j
    i += 1
    w, h = fields[0], fields[1]
    body, out = data[i:], bytearray()
    if magic == b'P4':
        row = (w + 7) // 8
        for y in range(h):
            for x in range(w):
                v = 0 if body[y * row + x // 8] >> (7 - x % 8) & 1 else 255
                out += bytes([v, v, v, 255])
    elif magic == b'P5':
        for v in body[:w * h]: out += bytes([v, v, v, 255])
    else:
        for p in range(w * h): out += body[3 * p:3 * p + 3] + b'\xff'
    return w, h, bytes(out)


def reference(path, *options):
    """The picture rashost shows, as RGBA."""
    r = run([RASHOST, 'convert', *options, '--format', 'pam', path, '-'])
    if r.returncode not in (0, 6):
        sys.exit('check-peers: rashost cannot read its own fixture %s: %s' % (path, r.stderr))
    return parse_pnm(r.stdout)


def with_rgb(picture, transform):
    w, h, px = picture
    out = bytearray(px)
    for p in range(0, len(px), 4):
        out[p:p + 3] = transform(px[p:p + 3])
    return w, h, bytes(out)


def rgb(picture):
    w, h, px = picture
    return w, h, b''.join(px[p:p + 3] for p in range(0, len(px), 4))


def alphas(picture):
    return set(picture[2][3::4])


def read_netpbm(path):
    r = run(['rasttopnm', path])
    return parse_pnm(r.stdout) if r.returncode == 0 and r.stdout else None


def magick(tool):
    def read(path):
        size = run(tool + ['identify', '-format', '%w %h\n', path])
        px = run(tool + ['convert', path, '-depth', '8', 'rgba:-'])
        if size.returncode or px.returncode or not px.stdout:
            return None
        w, h = map(int, size.stdout.split()[:2])
        return (w, h, px.stdout) if len(px.stdout) == 4 * w * h else None
    return read


def read_ffmpeg(path):
    probe = run(['ffprobe', '-v', 'error', '-select_streams', 'v:0', '-show_entries',
                 'stream=width,height', '-of', 'csv=p=0', path])
    px = run(['ffmpeg', '-v', 'error', '-i', path, '-frames:v', '1', '-f', 'rawvideo',
              '-pix_fmt', 'rgba', '-'])
    if probe.returncode or px.returncode or not px.stdout:
        return None
    w, h = map(int, probe.stdout.decode().strip().split(',')[:2])
    return (w, h, px.stdout) if len(px.stdout) == 4 * w * h else None


# Pillow and the KDE plugins are read in a Python of their own each, so that
# a reader that crashes takes only its own answer with it.
PILLOW = r'''
import sys
from PIL import Image
try:
    im = Image.open(sys.argv[1]); im.load()
    im = im.convert('RGBA')
    sys.stdout.buffer.write(b'%d %d\n' % im.size + im.tobytes())
except Exception as e:
    sys.stderr.write(str(e)); sys.exit(1)
'''
KDE = r'''
import sys
from PyQt5.QtGui import QImage, QImageReader
r = QImageReader(sys.argv[1], b'ras')
im = r.read()
if im.isNull():
    sys.stderr.write(r.errorString()); sys.exit(1)
im = im.convertToFormat(QImage.Format_RGBA8888)
w, h = im.width(), im.height()
bits = im.constBits(); bits.setsize(im.sizeInBytes())
row, data = im.bytesPerLine(), bytes(bits)
sys.stdout.buffer.write(b'%d %d\n' % (w, h) + b''.join(data[y * row:y * row + 4 * w] for y in range(h)))
'''


def python_reader(program):
    def read(path):
        env = dict(os.environ, QT_QPA_PLATFORM='offscreen')
        r = run(['/usr/bin/python3', '-c', program, path], env=env)
        if r.returncode or b'\n' not in r.stdout:
            return None
        head, _, px = r.stdout.partition(b'\n')
        w, h = map(int, head.split())
        return w, h, px
    return read


def version(args, line=0):
    r = run(args)
    text = (r.stdout or r.stderr).decode(errors='replace').strip().splitlines()
    return text[line].strip() if r.returncode == 0 and text else None


def py_version(statement):
    r = run(['/usr/bin/python3', '-c', statement])
    return r.stdout.decode().strip() if r.returncode == 0 else None


def dpkg_version(package):
    r = run(['dpkg-query', '-W', '-f=${Version}', package])
    return r.stdout.decode() if r.returncode == 0 else None


IM = ['convert-im6.q16'] if shutil.which('convert-im6.q16') else ['convert']
IM_TOOLS = (['identify-im6.q16'] if shutil.which('identify-im6.q16') else ['identify'])

READERS = {
    'netpbm': (read_netpbm, lambda: dpkg_version('netpbm') or version(['rasttopnm', '--version'])),
    'ImageMagick': (None, lambda: version(IM + ['-version'])),
    'GraphicsMagick': (magick(['gm']), lambda: version(['gm', '-version'])),
    'Pillow': (python_reader(PILLOW), lambda: py_version('import PIL; print(PIL.__version__)')),
    'FFmpeg': (read_ffmpeg, lambda: version(['ffmpeg', '-version'])),
    'KDE': (python_reader(KDE), lambda: (dpkg_version('kimageformat-plugins') or '') and
            'kimageformat-plugins ' + dpkg_version('kimageformat-plugins') + ', PyQt5 ' +
            (py_version('from PyQt5.QtCore import PYQT_VERSION_STR as v; print(v)') or '?')),
}


def read_im(path):
    size = run(IM_TOOLS + ['-format', '%w %h\n', path])
    px = run(IM + [path, '-depth', '8', 'rgba:-'])
    if size.returncode or px.returncode or not px.stdout:
        return None
    w, h = map(int, size.stdout.split()[:2])
    return (w, h, px.stdout) if len(px.stdout) == 4 * w * h else None


READERS['ImageMagick'] = (read_im, READERS['ImageMagick'][1])

# ---- The claims -------------------------------------------------------------


def fixture(name, recipe):
    path = os.path.join(WORK, name + '.ras')
    r = run([EDGE, '--recipe', recipe, path])
    if r.returncode:
        sys.exit('check-peers: %s: %s' % (recipe, r.stderr.decode()))
    return path


def refuses(reader):
    return lambda path: READERS[reader][0](path) is None


def shows(reader, want):
    """The reader shows `want` (a picture, or a function of the path)."""
    def check(path):
        got = READERS[reader][0](path)
        expected = want(path) if callable(want) else want
        return got is not None and got == expected
    return check


def shows_rgb(reader, want):
    def check(path):
        got = READERS[reader][0](path)
        return got is not None and rgb(got) == rgb(want(path))
    return check


def misreads(reader):
    """Reads the file without an error, but not as rashost shows it."""
    def check(path):
        got = READERS[reader][0](path)
        return got is not None and rgb(got) != rgb(reference(path))
    return check


def refuses_or_misreads(reader):
    def check(path):
        got = READERS[reader][0](path)
        return got is None or rgb(got) != rgb(reference(path))
    return check


def swaps_red_blue(reader):
    return shows_rgb(reader, lambda p: with_rgb(reference(p), lambda c: c[::-1]))


def transparent(reader):
    """Shows the colours rashost does, every pixel with alpha 0."""
    def check(path):
        got = READERS[reader][0](path)
        return got is not None and alphas(got) == {0} and rgb(got) == rgb(reference(path))
    return check


def opens_as(reader, format_name):
    """Pillow takes the file for another format."""
    def check(path):
        r = run(['/usr/bin/python3', '-c', 'import sys; from PIL import Image; '
                 'print(Image.open(sys.argv[1]).format)', path])
        return r.returncode == 0 and r.stdout.decode().strip() == format_name
    return check


def shows_padded(reader):
    """Shows the picture as rashost pads it, without an error."""
    return shows_rgb(reader, lambda p: reference(p))


# code: [(fixture recipe, [(reader, claim, what the claim says)])]
POINTS = {
    'depth-32': [('w=5 h=3 depth=32 pad=first', [
        ('Pillow', shows_rgb('Pillow', lambda p: reference(p, '--pad', 'last')),
         'takes the fourth byte as the last'),
        ('ImageMagick', transparent('ImageMagick'), 'a zero pad byte first is alpha 0'),
        ('GraphicsMagick', transparent('GraphicsMagick'), 'a zero pad byte first is alpha 0'),
        ('netpbm', shows_rgb('netpbm', lambda p: reference(p)), 'skips the first byte'),
        ('FFmpeg', shows_rgb('FFmpeg', lambda p: reference(p)), 'skips the first byte'),
    ])],
    'rle': [('type=2 w=9 h=4 map=256', [('KDE', refuses('KDE'), 'refuses')])],
    'rle-24-bit': [('type=2 w=6 h=3 depth=24', [
        ('ImageMagick', swaps_red_blue('ImageMagick'), 'swaps red and blue'),
        ('GraphicsMagick', swaps_red_blue('GraphicsMagick'), 'swaps red and blue'),
    ])],
    'rle-odd-rows': [('type=2 w=5 h=4 map=256', [
        ('Pillow', misreads('Pillow'), 'decodes the rows wrong'),
        ('ImageMagick', misreads('ImageMagick'), 'decodes the rows wrong'),
    ])],
    'rle-depth-1': [('type=2 w=16 h=3 depth=1', [
        ('ImageMagick', refuses('ImageMagick'), 'refuses'),
    ])],
    'length-field': [
        ('length=0 w=4 h=2 map=256', [
            ('ImageMagick', refuses('ImageMagick'), 'refuses a 0 in a plain file'),
            ('GraphicsMagick', refuses('GraphicsMagick'), 'refuses a 0 in a plain file'),
            ('KDE', refuses('KDE'), 'refuses a 0 in a plain file'),
        ]),
        ('length=3 w=4 h=2 map=256', [
            ('ImageMagick', refuses('ImageMagick'), 'refuses a length below the data\'s size'),
            ('GraphicsMagick', refuses('GraphicsMagick'), 'refuses a length below the data\'s size'),
            ('KDE', refuses('KDE'), 'refuses a length below the data\'s size'),
        ]),
        ('length=3 w=4 h=2 map=256 datacut=2', [
            ('ImageMagick', refuses('ImageMagick'), 'refuses a length below the data\'s size'),
            ('GraphicsMagick', refuses('GraphicsMagick'), 'refuses a length below the data\'s size'),
        ]),
        ('length=1000 w=4 h=2 map=256', [
            ('ImageMagick', refuses('ImageMagick'), 'refuses a length beyond the file'),
            ('GraphicsMagick', refuses('GraphicsMagick'), 'refuses a length beyond the file'),
        ]),
        ('w=8 h=4 map=256 append=55', [
            ('KDE', refuses('KDE'), 'refuses bytes after the image data left out of the length'),
        ]),
        ('w=8 h=4 map=256 length=33 append=5555555555555555', [
            ('KDE', refuses('KDE'), 'refuses bytes after the image data left out of the length'),
        ]),
        ('type=2 w=10 h=4 map=256 fill=7 length=1000', [
            ('GraphicsMagick', refuses('GraphicsMagick'), 'refuses a wrong byte-encoded length'),
            ('netpbm', refuses_or_misreads('netpbm'), 'refuses or misreads a wrong byte-encoded length'),
        ]),
        ('type=2 w=10 h=4 map=256 fill=7 length=2', [
            ('GraphicsMagick', refuses('GraphicsMagick'), 'refuses a wrong byte-encoded length'),
            ('netpbm', refuses_or_misreads('netpbm'), 'refuses or misreads a wrong byte-encoded length'),
            ('ImageMagick', refuses('ImageMagick'), 'refuses a byte-encoded length that gives less'),
        ]),
        ('type=2 w=9 h=4 map=256 fill=7 length=40', [
            ('netpbm', refuses('netpbm'), 'refuses the decoded size in a byte-encoded file'),
            ('GraphicsMagick', refuses('GraphicsMagick'),
             'refuses the decoded size in a byte-encoded file'),
        ]),
    ],
    'no-colour-map': [
        ('w=13 h=3 depth=1', [('KDE', refuses('KDE'), 'refuses depth 1')]),
        ('w=5 h=3 depth=8', [('KDE', refuses('KDE'), 'refuses depth 8 without a map')]),
    ],
    'type-0': [('type=0 w=4 h=2 map=256', [
        ('ImageMagick', refuses('ImageMagick'), 'refuses'),
        ('GraphicsMagick', refuses('GraphicsMagick'), 'refuses'),
        ('netpbm', refuses('netpbm'), 'refuses'),
    ])],
    'map-type-2': [('maptype=2 w=4 h=2 map=256', [
        ('GraphicsMagick', refuses('GraphicsMagick'), 'refuses'),
        ('Pillow', refuses('Pillow'), 'refuses'),
        ('FFmpeg', refuses('FFmpeg'), 'refuses'),
        ('ImageMagick', misreads('ImageMagick'), 'misreads the map'),
    ])],
    'depth-4': [
        ('w=6 h=3 depth=4 map=16', [
            ('netpbm', refuses('netpbm'), 'refuses'),
            ('ImageMagick', refuses('ImageMagick'), 'refuses'),
            ('GraphicsMagick', refuses('GraphicsMagick'), 'refuses'),
        ]),
        ('w=6 h=3 depth=4', [('FFmpeg', refuses('FFmpeg'), 'refuses it without a colour map')]),
        ('w=6 h=3 depth=4 map=16', [('KDE', refuses('KDE'), 'refuses')]),
    ],
    'gimp-brush': [
        ('w=1 h=1 depth=24', [('Pillow', opens_as('Pillow', 'GBR'), 'opens it as a GIMP brush')]),
        ('w=1 h=2 depth=8 map=256', [('Pillow', opens_as('Pillow', 'GBR'), 'opens it as a GIMP brush')]),
        ('w=1 h=5 depth=8 length=1', [('Pillow', opens_as('Pillow', 'GBR'), 'opens it as a GIMP brush')]),
    ],
    'data-ends-early': [
        ('w=8 h=4 map=256 datacut=16', [
            ('netpbm', refuses('netpbm'), 'refuses'),
            ('GraphicsMagick', refuses('GraphicsMagick'), 'refuses'),
            ('Pillow', refuses('Pillow'), 'refuses'),
            ('ImageMagick', refuses('ImageMagick'), 'refuses a plain file'),
            ('FFmpeg', shows_padded('FFmpeg'), 'pads it and reports success'),
        ]),
        ('type=2 w=40 h=8 map=256 datacut=100', [
            ('ImageMagick', lambda p: read_im(p) is not None,
             'gives a byte-encoded partial picture as success'),
        ]),
    ],
}


def main():
    available = {}
    print('check-peers: the readers')
    for name, (_, ver) in READERS.items():
        v = ver()
        available[name] = bool(v)
        print('  %-15s %s' % (name, v or 'not installed'))
    failures, checked, skipped = 0, 0, 0
    # Each reader first reads a plain colour-mapped file as rashost does, so
    # that a claim that a reader refuses a file is not a failure to run it.
    control = fixture('control', 'w=6 h=3 map=256')
    for name in READERS:
        if available[name] and not shows_rgb(name, lambda p: reference(p))(control):
            print('FAIL: %s does not read a plain colour-mapped file as rashost does' % name)
            failures += 1
    for code, cases in POINTS.items():
        # Every reader a text of this code names is checked on some fixture.
        claimed = {reader for _, claims in cases for reader, _, _ in claims}
        texts = set()
        for n, (recipe, claims) in enumerate(cases):
            path = fixture('%s-%d' % (code, n), recipe)
            info = json.loads(run([RASHOST, 'info', '--json', path]).stdout)
            codes = [p['code'] for p in info['portability']]
            text = next((p['text'] for p in info['portability'] if p['code'] == code), None)
            if code not in codes:
                print('FAIL: %s: rashost does not name it for its fixture (%s)' % (code, recipe))
                failures += 1
                continue
            texts.add(text)
            for reader, check, says in claims:
                if not available[reader]:
                    skipped += 1
                    continue
                checked += 1
                reader_word = 'rasttopnm' if reader == 'netpbm' and 'rasttopnm' in text else reader
                named = reader_word.split()[0] in text or (reader == 'KDE' and 'KDE' in text)
                ok = check(path)
                print('  %-4s %-16s %-15s %s' % ('ok' if ok and named else 'FAIL', code, reader, says))
                if not ok:
                    print('       the claim no longer holds for %s (fixture: %s)' % (reader, recipe))
                    failures += 1
                elif not named:
                    print('       rashost\'s text does not name %s: %s' % (reader, text))
                    failures += 1
        for text in texts:
            for reader in READERS:
                word = 'KDE' if reader == 'KDE' else reader
                if (word in text or (reader == 'netpbm' and 'rasttopnm' in text)) and \
                        reader not in claimed:
                    print('FAIL: %s: the text names %s, which no fixture checks: %s' %
                          (code, reader, text))
                    failures += 1
    missing = [n for n, a in available.items() if not a]
    print('check-peers: %d claims checked, %d failed%s' % (
        checked, failures, ', %d not checked (%s not installed)' % (skipped, ', '.join(missing))
        if missing else ''))
    if missing and not os.environ.get('PEERS_ALLOW_MISSING'):
        return 1
    return 1 if failures else 0


sys.exit(main())
