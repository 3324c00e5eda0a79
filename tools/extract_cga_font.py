#!/usr/bin/env python3
"""Writes the 8x8 glyph table (vgafont8, 256 glyphs x 8 rows) of SeaBIOS's
vgasrc/vgafonts.c as 2,048 raw bytes: the CGA card's character set."""
import re
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: extract_cga_font.py vgafonts.c out.bin")
    text = open(sys.argv[1], encoding="latin-1").read()
    m = re.search(r"vgafont8\s*\[[^\]]*\][^{]*\{([^}]*)\}", text)
    if not m:
        sys.exit("%s holds no vgafont8 table" % sys.argv[1])
    data = bytes(int(v, 16) for v in re.findall(r"0x[0-9a-fA-F]+", m.group(1)))
    if len(data) != 256 * 8:
        sys.exit("vgafont8 has %d bytes, not 2048" % len(data))
    with open(sys.argv[2], "wb") as f:
        f.write(data)


main()
