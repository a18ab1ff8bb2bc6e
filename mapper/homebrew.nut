/*
 * homebrew.nut - mapper script for HOMEBREW boards (rewritable cartridges):
 * the ROM is on the bus at once, from address 0, like a NORMAL board, and
 * the save RAM is switched in over 0x200000 by bit 0 of 0xA130F1, like on
 * an SSF2 board.
 *
 * See normal.nut for how mapper scripts work. This board's save RAM is
 * written by its own tools, not through the dumper: the script has no
 * save_write.
 */

const CHUNK = 0x20000;
const SAVE_CONTROL = 0xA130F1;
const SAVE_BASE = 0x200000;

function read_linear(d, start, size) {
    local done = 0;
    while (done < size) {
        local n = size - done < CHUNK ? size - done : CHUNK;
        cpu_read(d, start + done, n);
        done += n;
    }
}

function cpu_dump(d, size, size2) {
    read_linear(d, 0, size);
}

function save_dump(d, size, size2) {
    // A ROM bigger than 2 MB hides behind the save RAM while it is mapped,
    // so the save RAM is on only for as long as it is read.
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
