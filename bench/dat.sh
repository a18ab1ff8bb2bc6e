#!/usr/bin/env bash
# Loading and indexing DATs with roduvo-datload (the programs' own loader and
# cache of indexes, which prints the entry count), next to reading the file
# with cat: a DAT of 2,500 games in clrmamepro text, the format of the
# largest open game database, then one of 250,000 entries in either format
# (bench/make-dats): the first load, which reads the file and writes the
# index to the cache, the load from the cache, the peak memory and what the
# index keeps per entry.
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

t_load=$(mean_seconds "$datload $dat" 20 "$no_cache")
t_cat=$(mean_seconds "cat $dat" 20)
row "load and index a DAT of $games games ($(( $(stat -c %s "$dat") / 1024 )) KB clrmamepro) vs cat" \
    "$(secs "$t_load")" "$(secs "$t_cat")" "$(ratio "$t_load" "$t_cat")" "<= 50 ms"

entries=250000
bench/make-dats "$work/large" $entries
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
idle=$(peak_kb "$datload")
for format in logiqx clrmamepro; do
    dat=$work/large/$format.dat
    what="a DAT of $entries entries ($(( $(stat -c %s "$dat") >> 20 )) MB $format)"
    $no_cache
    count=$("$datload" "$dat")
    [ "$count" = $entries ] || { echo "roduvo-datload read $count entries, not $entries" >&2; exit 1; }
    t_cat=$(mean_seconds "cat $dat" 5)
    t_first=$(mean_seconds "$datload $dat" 5 "$no_cache")
    t_cached=$(mean_seconds "$datload $dat" 10)
    $no_cache
    peak=$(peak_kb "$datload" "$dat")
    per_entry=$("$datload" --stats "$dat" 2>&1 >/dev/null | sed -n 's/.* \([0-9.]*\) bytes per entry/\1/p')
    row "first load of $what, cache written, vs cat" \
        "$(secs "$t_first")" "$(secs "$t_cat")" "$(ratio "$t_first" "$t_cat")" "<= 1 s"
    row "load of $what from the cache vs cat" \
        "$(secs "$t_cached")" "$(secs "$t_cat")" "$(ratio "$t_cached" "$t_cat")" "<= 100 ms"
    row "peak memory, first load of $what vs no DAT" "$((peak / 1024)) MB" "$((idle / 1024)) MB" \
        "+$(((peak - idle) / 1024)) MB" "<= 60 MiB"
    row "memory the index keeps per entry, $format" "$per_entry bytes" "-" "-" "<= 100 bytes"
done
