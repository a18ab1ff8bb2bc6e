/*
 * save_ram.nut - the save RAM that bit 0 of 0xA130F1 shows at 0x200000.
 *
 *   with_save_ram(d, work)
 *     switches the save RAM on, runs work(), and switches it off again on
 *     every path: when work() returns, when it raises an error, and after
 *     Cancel (the runner always lets that write through). Anything a ROM
 *     larger than 2 MB hides behind the save RAM is back afterwards.
 *   read_save(d, size)
 *     the save RAM's window, size bytes from 0x200000, into the image.
 *   write_save(d, size)
 *     the save being written (save_byte) onto the save RAM: ten words a
 *     command, each word the save's even byte high and its odd byte low
 *     (a word write drives both lanes; a chip keeps the lanes it is on).
 *
 * Uses range.nut.
 */

dofile("range.nut");

function with_save_ram(d, work) {
    // Bit 0: mapped over 0x200000; bit 1 clear: not write-protected.
    cpu_write(d, 0xA130F1, 1);
    try {
        work();
    } catch (e) {
        cpu_write(d, 0xA130F1, 0);
        throw e;
    }
    cpu_write(d, 0xA130F1, 0);
}

function read_save(d, size) {
    with_save_ram(d, function() { read_range(d, 0x200000, size); });
}

function write_save(d, size) {
    with_save_ram(d, function() {
        for (local offset = 0; offset < size; ) {
            local args = [this, d];
            for (local n = 0; n < 10 && offset < size; n++, offset += 2) {
                local high = save_byte(d, offset);
                local low = offset + 1 < size ? save_byte(d, offset + 1) : 0xFF;
                args.push(0x200000 + offset);
                args.push(high << 8 | low);
            }
            cpu_write.acall(args);
        }
    });
}
