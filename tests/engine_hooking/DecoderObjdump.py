#!/usr/bin/env python3
"""Cross-checks the decoder table with objdump: every row, its selecting bytes completed with
operand bytes to the row's length, must be one instruction of that length, and objdump's mnemonic
must be the one the row's comment names. Usage: DecoderObjdump.py DecoderCases.inc objdump"""
import re, subprocess, sys, tempfile

rows = []
for line in open(sys.argv[1]):
    m = re.match(r'\s*DECODER_CASE\("([0-9A-F ]+)",\s*(\d+)\)\s*//\s*(\w+)', line)
    if m:
        rows.append((bytes.fromhex(m.group(1)), int(m.group(2)), m.group(3)))
if len(rows) < 90:
    sys.exit("only %d rows parsed" % len(rows))

blob, starts = bytearray(), []
for selector, length, _ in rows:
    starts.append(len(blob))
    code = bytearray(selector)
    while len(code) < length:
        code.append(0x11 * (len(code) % 15 + 1))
    blob += code
with tempfile.NamedTemporaryFile(suffix=".bin") as f:
    f.write(blob)
    f.flush()
    listing = subprocess.run([sys.argv[2], "-D", "-b", "binary", "-m", "i386", "-M", "intel", f.name],
                             check=True, capture_output=True, text=True).stdout

found = {}
for line in listing.splitlines():
    m = re.match(r'\s*([0-9a-f]+):\t[0-9a-f ]+\t(\S+)', line)
    if m:
        found[int(m.group(1), 16)] = m.group(2)
failures = []
for (selector, length, mnemonic), start in zip(rows, starts):
    if start not in found:
        failures.append("%s: no instruction starts at its first byte" % selector.hex(" "))
    elif found[start] != mnemonic:
        failures.append("%s: objdump says %s, the table %s" % (selector.hex(" "), found[start], mnemonic))
    elif any(start < o < start + length for o in found):
        failures.append("%s: objdump ends the instruction before %d bytes" % (selector.hex(" "), length))
if sorted(found) != starts:
    failures.append("instruction boundaries differ: %s" % sorted(set(found) ^ set(starts)))
print("\n".join(failures) or "%d rows agree with objdump" % len(rows))
sys.exit(1 if failures else 0)
