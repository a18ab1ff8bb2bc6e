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

dofile("range.nut");
dofile("save_ram.nut");

function cpu_dump(d, size, size2) {
    read_range(d, 0, size);
}

function save_dump(d, size, size2) {
    // A ROM bigger than 2 MB hides behind the save RAM while it is mapped,
    // so the save RAM is on only for as long as it is read.
    read_save(d, size);
}
