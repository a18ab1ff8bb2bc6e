/*
 * normal.nut - mapper script for NORMAL boards: the whole ROM is on the
 * cartridge bus at once, from address 0 (up to 4 MB).
 *
 * How a mapper script works (read this before writing one for a new board):
 *
 *   The program loads this file, runs its top level once, then calls
 *     cpu_dump(d, size, size)    for a ROM dump of size bytes,
 *     save_dump(d, size, size)   for a save RAM dump of size bytes, or
 *     save_write(d, size, size)  to put a save image of size bytes back on
 *                                the cartridge (a board without it cannot
 *                                write saves).
 *   d is the job's handle: pass it on, untouched, to every native.
 *
 *   cpu_read(d, address, length)
 *     reads length bytes from the cartridge bus at address and APPENDS them
 *     to the image: the order of your reads is the order of the file. The
 *     whole job must read exactly size bytes; reading past the end raises
 *     "read past end of buffer". Large reads are fast: every read is one
 *     request to the device, and reads under 1024 bytes still cost 1024.
 *
 *   cpu_write(d, address, value [, address, value] ...)
 *     writes up to 10 16-bit values to bus registers (bank switching, save
 *     RAM enable) in one command to the device, in argument order. They
 *     take effect before the next cpu_read.
 *
 *   save_byte(d, offset)
 *     in save_write: the byte at offset of the save image to write, in the
 *     bus layout (the window from 0x200000, both byte lanes).
 *
 *   print(text) shows a line in the log. An error that the function does
 *   not catch fails the job, and so does Cancel: the next cpu_read or
 *   cpu_write raises "canceled".
 *
 *   Leave the board as you found it: switch the save RAM off again and put
 *   back the bank registers you changed.
 */

// 128 KB (1 Mbit) a read: few device requests, and a progress step about
// every tenth of a second on a full-speed USB link.
const CHUNK = 0x20000;

// The save RAM shows up at 0x200000 while bit 0 of this register is set.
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
