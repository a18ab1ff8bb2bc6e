#!/usr/bin/env bash
# Loading and indexing a DAT of 2,500 games in clrmamepro text, the format of
# the largest open game database, with roduvo-datload (the programs' own
# loader, which prints the entry count), next to reading the file with cat.
set -euo pipefail
BUILD_DIR=$1
source "$(dirname "$0")/lib.sh"
games=2500
dat=$work/md.dat
awk -v games=$games '
    function hex(digits,    s, i) {
        s = ""
        for (i = 0; i < digits; i += 4)
            s = s sprintf("%04X", int(rand() * 65536))
        return s
    }
    BEGIN {
        srand(7)
        print "clrmamepro (\n\tname \"Sega - Mega Drive - Genesis\"\n\tdescription \"Sega - Mega Drive - Genesis\"\n\tversion 20240101-000000\n)\n"
        for (i = 1; i <= games; i++) {
            name = sprintf("Game %04d (World) (Rev %d)", i, i % 3)
            serial = sprintf("MK-%04d -%02d", 1000 + i, i % 3)
            printf "game (\n\tname \"%s\"\n\tdescription \"%s\"\n\tserial \"%s\"\n\treleaseyear \"%d\"\n", name, name, serial, 1989 + i % 10
            printf "\trom ( name \"%s.md\" size %d crc %s md5 %s sha1 %s serial \"%s\" )\n)\n\n", name, 131072 * 2 ^ (i % 6), hex(8), hex(32), hex(40), serial
        }
    }' > "$dat"
count=$("$BUILD_DIR/tools/roduvo-datload" "$dat")
[ "$count" = $games ] || { echo "roduvo-datload read $count entries, not $games" >&2; exit 1; }

t_load=$(mean_seconds "$BUILD_DIR/tools/roduvo-datload $dat" 20)
t_cat=$(mean_seconds "cat $dat" 20)
row "load and index a DAT of $games games ($(( $(stat -c %s "$dat") / 1024 )) KB clrmamepro) vs cat" \
    "$(secs "$t_load")" "$(secs "$t_cat")" "$(ratio "$t_load" "$t_cat")" "<= 50 ms"
