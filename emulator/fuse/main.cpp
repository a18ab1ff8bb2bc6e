// roduvo-emu: an emulated dumper, as a FUSE filesystem that *is* the device.
//
// A real dumper shows up as a removable drive with three files in its root;
// this program mounts the same three files on a folder and answers commands
// the way the device's firmware does:
//
//   Y-DRIVER.DMP   identity text at 0x8000 ("GEN_PCB02_FW310" or a
//                  bootloader's), the last page check answer at 0..1
//   DUMP.ROM       the 4 MB cartridge bus: file offset = bus address
//   CMD.CMD        write-only in spirit: every 512-byte command block that
//                  arrives is checked (tag 0x5A, CRC-16) and executed
//
// Every file is opened with direct I/O and nothing is cached by the kernel,
// so each read reaches the emulator and sees the device as it is right then.
//
// Try it:
//
//   mkdir /tmp/dumper
//   build/roduvo-mkrom /tmp/game.md --size 4M --title "MY GAME"
//   build/roduvo-emu /tmp/dumper --rom /tmp/game.md --log /dev/stderr --foreground
//   # in another shell:
//   build/roduvo-cli --drive /tmp/dumper info
//   dd if=/tmp/dumper/DUMP.ROM iflag=direct bs=64k count=1 | xxd | head
//
// Ctrl-C (or SIGTERM) unmounts. Without --foreground the emulator puts
// itself in the background once the mount is up; `fusermount3 -u DIR` then
// stops it.
//
// The program itself is emulator_main.cpp: the option table, the FUSE
// callbacks over the model (emulator/dumper_model.h) and the boards it can
// be (emulator/boards/).
#include "emulator/boards/board_models.h"
#include "emulator/fuse/emulator_main.h"

int main(int argc, char* argv[]) {
    return emulatorMain(argc, argv, shippedBoards());
}
