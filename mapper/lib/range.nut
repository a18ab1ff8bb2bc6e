/*
 * range.nut - reading the bus into the image.
 *
 *   read_range(d, address, size)
 *     appends the bus bytes [address, address + size) to the image, in
 *     reads of up to 1 MB: the runner reads each straight through, a piece
 *     at a time, and sends the pieces on as they arrive, so one read of a
 *     whole range costs no more than the dumper's time for its bytes.
 *
 * dofile("range.nut") finds it here when the script's own folder has no
 * range.nut.
 */

function read_range(d, address, size) {
    local piece = 0x100000;
    for (local done = 0; done < size; done += piece)
        cpu_read(d, address + done, size - done < piece ? size - done : piece);
}
