/*
 * lockon.nut - mapper script for LOCK-ON boards: a 2 MB ROM from address 0
 * and a second ROM of 256 KB that bit 0 of 0xA130F1 maps at 0x300000 (the
 * same bit maps the save RAM at 0x200000).
 *
 * The image is made of two parts, declared below: the program's default
 * size is their sum, and its verdict checks the header against the first
 * part and gives each part's CRC-32.
 *
 * See normal.nut for how mapper scripts work.
 */

dofile("range.nut");
dofile("save_ram.nut");

const MAIN_SIZE = 0x200000;
const LOCKON_BASE = 0x300000;
const LOCKON_SIZE = 0x40000;

image_part("main", 0, MAIN_SIZE);
image_part("lockon", LOCKON_BASE, LOCKON_SIZE);

function cpu_dump(d, size, size2) {
    read_range(d, 0, MAIN_SIZE);
    // The second ROM shows while bit 0 of 0xA130F1 is set, as the save RAM
    // does: switched on for its read, and off again on every path.
    with_save_ram(d, function() { read_range(d, LOCKON_BASE, LOCKON_SIZE); });
}

function save_dump(d, size, size2) {
    read_save(d, size);
}

function save_write(d, size, size2) {
    write_save(d, size);
}
