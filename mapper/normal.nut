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
 *     "read past end of buffer". Large reads are fast: the dumper reads a
 *     whole range straight through, and reads under 1024 bytes still cost
 *     1024.
 *
 *   cpu_peek(d, address)
 *     the value on the bus at address, to the script (not to the image):
 *     the 16-bit word at an even address, the byte on D7-D0 at an odd one.
 *     One short device read each.
 *
 *   cpu_write(d, address, value [, address, value] ...)
 *     writes up to 10 values to bus registers (bank switching, save RAM
 *     enable) in one command to the device, in argument order. At an even
 *     address a word write (D15-D0, both strobes), at an odd address a byte
 *     write (D7-D0, the lower strobe). They take effect before the next
 *     cpu_read or cpu_peek.
 *
 *   save_byte(d, offset)
 *     in save_write: the byte at offset of the save image to write, in the
 *     bus layout (the window from 0x200000, both byte lanes).
 *
 *   image_part(name, address, size)
 *     declares the next part of the ROM image (lockon.nut).
 *
 *   print(text) shows a line in the log. An error that the function does
 *   not catch fails the job, and so does Cancel: the next cpu_read or
 *   cpu_write raises "canceled".
 *
 *   Leave the board as you found it: switch the save RAM off again and put
 *   back the bank registers you changed.
 */

// The library (mapper/lib/, found after this script's own folder): reads
// of a range, and the save RAM switched on and off again on every path.
dofile("range.nut");
dofile("save_ram.nut");

function cpu_dump(d, size, size2) {
    read_range(d, 0, size);
}

function save_dump(d, size, size2) {
    read_save(d, size);
}

function save_write(d, size, size2) {
    write_save(d, size);
}
