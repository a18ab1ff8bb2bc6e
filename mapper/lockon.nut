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

const CHUNK = 0x20000;
const SAVE_CONTROL = 0xA130F1;
const SAVE_BASE = 0x200000;
const MAIN_SIZE = 0x200000;
const LOCKON_BASE = 0x300000;
const LOCKON_SIZE = 0x40000;

image_part("main", 0, MAIN_SIZE);
image_part("lockon", LOCKON_BASE, LOCKON_SIZE);

function read_linear(d, start, size) {
    local done = 0;
    while (done < size) {
        local n = size - done < CHUNK ? size - done : CHUNK;
        cpu_read(d, start + done, n);
        done += n;
    }
}

function cpu_dump(d, size, size2) {
    read_linear(d, 0, MAIN_SIZE);
    // The second ROM shows while bit 0 is set; off again on every path.
    cpu_write(d, SAVE_CONTROL, 1);
    try {
        read_linear(d, LOCKON_BASE, LOCKON_SIZE);
    } catch (e) {
        cpu_write(d, SAVE_CONTROL, 0);
        throw e;
    }
    cpu_write(d, SAVE_CONTROL, 0);
}

function save_dump(d, size, size2) {
    cpu_write(d, SAVE_CONTROL, 1);
    try {
        read_linear(d, SAVE_BASE, size);
    } catch (e) {
        // Even after Cancel: switching the save RAM off is always let
        // through.
        cpu_write(d, SAVE_CONTROL, 0);
        throw e;
    }
    cpu_write(d, SAVE_CONTROL, 0);
}
