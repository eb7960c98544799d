#!/usr/bin/env python3
# Reads the VM test's screen dumps (binary PPM as qemu's monitor writes them)
# and checks what a person would see on the appliance's screen.
# Component: VM test (called by tests/vm/run_vm_test.sh).
#
#   ppm_check.py size FILE               prints "WIDTH HEIGHT"
#   ppm_check.py text FILE LINES...      checks that text row i of the console
#                                        (8x16 cells) holds a line of LINES[i]'s
#                                        length: lit where it has text, dark
#                                        where it is empty; prints a row map
import sys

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


def main(argv):
    if len(argv) >= 3 and argv[1] == 'size':
        width, height, _ = read_ppm(argv[2])
        print(width, height)
        return 0
    if len(argv) >= 3 and argv[1] == 'text':
        return check_text(argv[2], argv[3:])
    print(__doc__ or 'usage: ppm_check.py size|text FILE ...', file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
