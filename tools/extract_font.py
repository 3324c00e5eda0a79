#!/usr/bin/env python3
"""extract_font.py vgafonts.c out.bin [TABLE HEIGHT]: writes a 256-glyph table
of SeaBIOS's vgasrc/vgafonts.c as raw bytes, HEIGHT bytes a glyph. Without
TABLE it is the 8x8 set (vgafont8, 2,048 bytes): the CGA card's character
set and the video BIOS's graphics font; vgafont14 is the EGA's 8x14 set."""
import re
import sys


def main():
    if len(sys.argv) not in (3, 5):
        sys.exit("usage: extract_font.py vgafonts.c out.bin [TABLE HEIGHT]")
    table, height = (sys.argv[3], int(sys.argv[4])) if len(sys.argv) == 5 else ("vgafont8", 8)
    text = open(sys.argv[1], encoding="latin-1").read()
    m = re.search(r"\b" + re.escape(table) + r"\s*\[[^\]]*\][^{]*\{([^}]*)\}", text)
    if not m:
        sys.exit("%s holds no %s table" % (sys.argv[1], table))
    data = bytes(int(v, 16) for v in re.findall(r"0x[0-9a-fA-F]+", m.group(1)))
    if len(data) != 256 * height:
        sys.exit("%s has %d bytes, not %d" % (table, len(data), 256 * height))
    with open(sys.argv[2], "wb") as f:
        f.write(data)


main()
