#!/usr/bin/env python3
# Reads what the VM test recorded of the appliance (screen dumps as binary
# PPM from qemu's monitor, the sound card's output as WAVE) and checks what a
# person would see and hear. Component: VM test (called by run_vm_test.sh).
#
#   vm_check.py size SHOT|FRAME.png     prints "WIDTH HEIGHT"
#   vm_check.py text SHOT LINES...      checks that text row i of the console
#                                       (8x16 cells) holds a line of LINES[i]'s
#                                       length: lit where it has text, dark
#                                       where it is empty; prints a row map
#   vm_check.py box SHOT FRAME.png      checks that the screen shows FRAME (a
#                                       headless host's frame) scaled into the
#                                       centred 4:3 box, black around it
#   vm_check.py pitch FILE.wav          prints the pitch of the steady tone in
#                                       the loud stretches of the left channel
#                                       in Hz (median period), or "none"
import struct
import sys
import wave
import zlib

CELL_W, CELL_H = 8, 16


def read_ppm(path):
    with open(path, 'rb') as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            while data[pos:pos + 1] not in (b'\n', b''):
                pos += 1
            continue
        start = pos
        while pos < len(data) and not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    if fields[0] != b'P6' or int(fields[3]) != 255:
        raise SystemExit('%s: not an 8-bit binary PPM' % path)
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos:pos + width * height * 3]
    if len(pixels) != width * height * 3:
        raise SystemExit('%s: truncated (%d of %d pixel bytes)' % (path, len(pixels), width * height * 3))
    return width, height, pixels


def lit_extent(width, pixels, top, bottom):
    """Rightmost lit column + 1 within rows top..bottom-1 (0 when all dark)."""
    right = 0
    for y in range(top, bottom):
        row = pixels[y * width * 3:(y + 1) * width * 3]
        for x in range(width - 1, right - 1, -1):
            if row[3 * x] > 64 or row[3 * x + 1] > 64 or row[3 * x + 2] > 64:
                right = x + 1
                break
    return right


def check_text(path, lines):
    width, height, pixels = read_ppm(path)
    failures = []
    for i, text in enumerate(lines):
        text = text.rstrip()
        top = i * CELL_H
        if top + CELL_H > height:
            failures.append('row %d lies below the screen' % i)
            break
        right = lit_extent(width, pixels, top, top + CELL_H)
        cells = (right + CELL_W - 1) // CELL_W
        print('row %2d: %3d cells lit, text %3d: %s' % (i, cells, len(text), text))
        if cells != len(text):
            failures.append('row %d shows %d cells, expected %d (%r)' % (i, cells, len(text), text))
    if failures:
        print('\n'.join(failures))
        return 1
    return 0


def read_png(path):
    """RGB PNG with 8-bit samples and no interlace, as the headless host writes."""
    with open(path, 'rb') as f:
        data = f.read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise SystemExit('%s: not a PNG' % path)
    pos, idat, header = 8, b'', None
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 2 or interlace:
        raise SystemExit('%s: only 8-bit RGB PNG is read' % path)
    raw = zlib.decompress(idat)
    stride = width * 3
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 3] if i >= 3 else 0
            up = prev[i]
            corner = prev[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + pred) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def check_box(shot, frame):
    """The front end's scaling: box row i shows source row i * h / box_h and
    box column j source column j * w / box_w, nearest neighbour."""
    width, height, pixels = read_ppm(shot)
    src_w, src_h, src_rows = read_png(frame)
    if height >= 3 * width // 4:
        box_w, box_h = width, 3 * width // 4
    else:
        box_w, box_h = 4 * height // 3, height
    left, top = (width - box_w) // 2, (height - box_h) // 2
    columns = [j * src_w // box_w for j in range(box_w)]
    black_left, black_right = bytes(3 * left), bytes(3 * (width - left - box_w))
    scaled = {}
    bad = 0
    for y in range(height):
        row = pixels[y * width * 3:(y + 1) * width * 3]
        if top <= y < top + box_h:
            src_y = (y - top) * src_h // box_h
            if src_y not in scaled:
                src = src_rows[src_y]
                scaled[src_y] = black_left + b''.join(src[3 * c:3 * c + 3] for c in columns) + black_right
            want = scaled[src_y]
        else:
            want = bytes(width * 3)
        if row != want:
            if bad < 5:
                x = next(i for i in range(0, width * 3, 3) if row[i:i + 3] != want[i:i + 3]) // 3
                print('row %d differs first at x %d: screen %s, expected %s' %
                      (y, x, row[3 * x:3 * x + 3].hex(), want[3 * x:3 * x + 3].hex()))
            bad += 1
    print('%dx%d frame in a %dx%d box at %d,%d: %d of %d screen rows differ' %
          (src_w, src_h, box_w, box_h, left, top, bad, height))
    return 1 if bad else 0


def pitch(path):
    """Median period between rising crossings of the mean, within the loud
    stretches: the guest's sound reaches the recording with gaps and dropped
    pieces under software emulation, which spoil a few periods but not most."""
    with wave.open(path, 'rb') as w:
        channels, sample_width, rate = w.getnchannels(), w.getsampwidth(), w.getframerate()
        data = w.readframes(w.getnframes())
    if sample_width != 2:
        raise SystemExit('%s: only 16-bit WAVE is read' % path)
    left = struct.unpack('<%dh' % (len(data) // 2), data)[0::channels]
    window = rate // 10
    periods = []
    for start in range(0, len(left) - window, window):
        part = left[start:start + window]
        mean = sum(part) / window
        loud = max(part) - min(part)
        if loud < 2000:
            continue
        # Rising crossings of the mean, armed by a swing below it so that
        # noise near the mean does not count twice.
        low, armed, last = mean - loud / 8, False, None
        for i in range(1, window):
            v = part[i]
            if v < low:
                armed = True
            elif armed and part[i - 1] < mean <= v:
                at = i - 1 + (mean - part[i - 1]) / (v - part[i - 1])
                if last is not None:
                    periods.append(at - last)
                last, armed = at, False
    # Less than half a second of tone is no steady tone.
    if len(periods) < 100 or len(periods) * (sum(periods) / len(periods)) < rate / 2:
        return None
    periods.sort()
    return rate / periods[len(periods) // 2]


def main(argv):
    if len(argv) >= 3 and argv[1] == 'size':
        read = read_png if argv[2].endswith('.png') else read_ppm
        width, height, _ = read(argv[2])
        print(width, height)
        return 0
    if len(argv) >= 3 and argv[1] == 'text':
        return check_text(argv[2], argv[3:])
    if len(argv) == 4 and argv[1] == 'box':
        return check_box(argv[2], argv[3])
    if len(argv) == 3 and argv[1] == 'pitch':
        found = pitch(argv[2])
        print('none' if found is None else '%.1f' % found)
        return 0
    print('usage: vm_check.py size|text|box|pitch FILE ...', file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
