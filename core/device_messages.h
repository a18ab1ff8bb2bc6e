// What every job says when it cannot have the dumper to itself.
#pragma once

#include <QString>
#include <string>

// "The dumper is busy with another job (roduvo-cli, process 4711)." when
// busy, else the reason the lock could not be taken.
QString dumperLockText(bool busy, const std::string& holderOrReason);

// What a dumper waiting in its bootloader (an update that did not finish)
// needs: every cartridge job refuses it with this line.
QString dumperInBootloaderText();

// The line a job prints while it waits for a busy dumper (roduvo-cli --wait).
QString dumperWaitText(const std::string& holder);
