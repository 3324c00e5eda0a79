#!/usr/bin/env python3
"""pad_rom_image.py IN OUT SIZE: brings a firmware image to the size the
program expects. An option rom (55 AA) grows at its end; its size byte, the
image length of its PCI data structure and its checksum (byte 6, as SeaBIOS's
buildrom.py keeps it) are set again. A system BIOS grows at its start, so that
its reset vector stays in the last 16 bytes. An image larger than SIZE is an
error."""
import struct, sys
src, dst, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = bytearray(open(src, "rb").read())
if len(data) > size:
    sys.stderr.write("%s is %d bytes, more than %d\n" % (src, len(data), size))
    sys.exit(1)
if data[:2] == b"\x55\xaa":
    if size % 512 or size // 512 > 255:
        sys.exit("option rom size %d is not a count of 512-byte blocks" % size)
    data += bytes(size - len(data))
    data[2] = size // 512
    pcidata = data[0x18] | (data[0x19] << 8)
    if pcidata and data[pcidata:pcidata + 4] == b"PCIR":
        struct.pack_into("<H", data, pcidata + 16, size // 512)
    data[6] = 0
    data[6] = (0x100 - sum(data)) & 0xFF
else:
    data = bytearray(b"\xff" * (size - len(data))) + data
open(dst, "wb").write(data)
