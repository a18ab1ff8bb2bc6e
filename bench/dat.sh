#!/usr/bin/env bash
# Loading and indexing DATs with roduvo-datload (the programs' own loader and
# cache of indexes, which prints the entry count), next to reading the file
# with cat: a DAT of 2,500 games in clrmamepro text, the format of the
# largest open game database, then one of 250,000 entries in either format
# (bench/make-dats): the first load, which reads the file and writes the
# index to the cache, the load from the cache, the peak memory and what the
# index keeps per entry. Each load is paired run for run with a cat of the
# same file (the cache emptied before every run of a first load).
set -euo pipefail
BUILD_DIR=$1
source "$(dirname "$0")/lib.sh"
datload=$BUILD_DIR/tools/roduvo-datload
export XDG_CACHE_HOME=$work/cache
no_cache="rm -rf $XDG_CACHE_HOME"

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
count=$("$datload" "$dat")
[ "$count" = $games ] || { echo "roduvo-datload read $count entries, not $games" >&2; exit 1; }

res=$(paired "$datload $dat" "cat $dat" 20 "$no_cache")
paired_row "load and index a DAT of $games games ($(( $(stat -c %s "$dat") / 1024 )) KB clrmamepro) vs cat" \
    "$res" "<= 50 ms"

entries=250000
"$(dirname "$0")/make-dats" "$work/large" $entries
idle=$(peak_kb "$datload")
for format in logiqx clrmamepro; do
    dat=$work/large/$format.dat
    what="a DAT of $entries entries ($(( $(stat -c %s "$dat") >> 20 )) MB $format)"
    $no_cache
    count=$("$datload" "$dat")
    [ "$count" = $entries ] || { echo "roduvo-datload read $count entries, not $entries" >&2; exit 1; }
    first=$(paired "$datload $dat" "cat $dat" 5 "$no_cache")
    "$datload" "$dat" >/dev/null
    cached=$(paired "$datload $dat" "cat $dat" 10)
    $no_cache
    peak=$(peak_kb "$datload" "$dat")
    per_entry=$("$datload" --stats "$dat" 2>&1 >/dev/null | sed -n 's/.* \([0-9.]*\) bytes per entry/\1/p')
    paired_row "first load of $what, cache written, vs cat" "$first" "<= 1 s"
    paired_row "load of $what from the cache vs cat" "$cached" "<= 100 ms"
    row "peak memory, first load of $what vs no DAT" "$((peak / 1024)) MB" "$((idle / 1024)) MB" \
        "+$(((peak - idle) / 1024)) MB" "<= 60 MiB"
    row "memory the index keeps per entry, $format" "$per_entry bytes" "-" "-" "<= 100 bytes"
done
