/*
 * ssf2.nut - mapper script for SSF2 boards (Super Street Fighter II and
 * other cartridges of more than 4 MB).
 *
 * The bus shows eight 512 KB windows. Window 0 (0x000000) always holds
 * page 0; window k (1..7, at k * 0x80000) shows the page written to the
 * bank register 0xA130F1 + 2k:
 *
 *   0xA130F3 -> 0x080000   0xA130F5 -> 0x100000   0xA130F7 -> 0x180000
 *   0xA130F9 -> 0x200000   0xA130FB -> 0x280000   0xA130FD -> 0x300000
 *   0xA130FF -> 0x380000
 *
 * After the device init window k shows page k. A 40 Mbit cartridge has ten
 * pages: pages 8 and 9 are only reachable by switching.
 *
 * See normal.nut for how mapper scripts work.
 */

dofile("banks.nut");
dofile("save_ram.nut");

const PAGE = 0x80000;
const WINDOW_1 = 0x080000;
const BANK_1 = 0xA130F3;

// Every register back to the page of its own window, in one command.
function restore_identity(d) {
    cpu_write(d, 0xA130F3, 1, 0xA130F5, 2, 0xA130F7, 3, 0xA130F9, 4,
                 0xA130FB, 5, 0xA130FD, 6, 0xA130FF, 7);
}

function cpu_dump(d, size, size2) {
    // Every page after page 0 is read through window 1.
    restoring(d, function() { read_paged(d, 0, size, PAGE, WINDOW_1, BANK_1); },
              function() { restore_identity(d); });
}

function save_dump(d, size, size2) {
    read_save(d, size);
}

function save_write(d, size, size2) {
    write_save(d, size);
}
