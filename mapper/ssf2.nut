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

const PAGE = 0x80000;
const CHUNK = 0x20000;
const WINDOW_1 = 0x080000;
const BANK_1 = 0xA130F3;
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

// Every register back to the page of its own window, in one command.
function restore_identity(d) {
    cpu_write(d, 0xA130F3, 1, 0xA130F5, 2, 0xA130F7, 3, 0xA130F9, 4,
                 0xA130FB, 5, 0xA130FD, 6, 0xA130FF, 7);
}

function cpu_dump(d, size, size2) {
    local pages = (size + PAGE - 1) / PAGE;
    try {
        for (local page = 0; page < pages; page++) {
            local n = size - page * PAGE < PAGE ? size - page * PAGE : PAGE;
            if (page == 0) {
                read_linear(d, 0, n);
            } else {
                // Every other page is read through window 1.
                cpu_write(d, BANK_1, page);
                read_linear(d, WINDOW_1, n);
            }
        }
    } catch (e) {
        if (e != "canceled")
            restore_identity(d);
        throw e;
    }
    restore_identity(d);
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

// Ten words a command: the save image's bytes of each word, the even one in
// the high byte and the odd one in the low byte. The bus carries the low
// byte on the odd lane, where an 8-bit chip on the odd bytes takes it; a
// chip takes the lanes it is wired to and lets the other go by.
function write_words(d, start, size) {
    local offset = 0;
    while (offset < size) {
        local args = [this, d];
        for (local n = 0; n < 10 && offset < size; n++) {
            local high = save_byte(d, offset);
            local low = offset + 1 < size ? save_byte(d, offset + 1) : 0xFF;
            args.push(start + offset);
            args.push(high << 8 | low);
            offset += 2;
        }
        cpu_write.acall(args);
    }
}

function save_write(d, size, size2) {
    // Bit 0: mapped over 0x200000; bit 1 clear: not write-protected.
    cpu_write(d, SAVE_CONTROL, 1);
    try {
        write_words(d, SAVE_BASE, size);
    } catch (e) {
        cpu_write(d, SAVE_CONTROL, 0);
        throw e;
    }
    cpu_write(d, SAVE_CONTROL, 0);
}
