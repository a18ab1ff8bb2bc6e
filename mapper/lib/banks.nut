/*
 * banks.nut - a ROM larger than the bus, read through a window whose page a
 * bank register selects.
 *
 *   read_paged(d, from, count, page, window, register)
 *     appends count bytes of the ROM from ROM offset from: page 0 where it
 *     always is, at address 0; any other page through the window at
 *     address window, after writing its number to register (an odd address:
 *     the register takes D7-D0).
 *   restoring(d, work, restore)
 *     runs work(), then restore() on every path, but after Cancel (when the
 *     runner lets no write through): a board left as it was found.
 *
 * Uses range.nut.
 */

dofile("range.nut");

function read_paged(d, from, count, page, window, register) {
    while (count > 0) {
        local number = from / page;
        local offset = from % page;
        local n = page - offset < count ? page - offset : count;
        if (number == 0) {
            read_range(d, offset, n);
        } else {
            cpu_write(d, register, number);
            read_range(d, window + offset, n);
        }
        from += n;
        count -= n;
    }
}

function restoring(d, work, restore) {
    try {
        work();
    } catch (e) {
        if (e != "canceled")
            restore();
        throw e;
    }
    restore();
}
