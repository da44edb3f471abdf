#!/bin/sh
# Writes the big-endian image's first word (0x80371240) over the start of the
# game image the generation step wrote: its header is what the loader knows
# the byte order by.
set -e
printf '\200\067\022\100' | dd of="$1" bs=1 seek=0 count=4 conv=notrunc status=none
