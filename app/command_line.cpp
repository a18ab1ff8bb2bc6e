#include "app/command_line.h"

#include "core/firmware_package.h"
#include "device/device_facts.h"
#include "product_facts.h"

#include <QtGlobal>
#include <cstdio>
#include <cstring>

namespace {

void printHelp() {
    fputs("Usage: roduvo [-h|--help] [--version] [Qt options]\n"
          "\n"
          "The desktop program of the dumper, a USB cartridge reader for Mega Drive and\n"
          "Genesis cartridges: one window with the tabs MD (Info, Dump, Read RAM, Write\n"
          "RAM, Backup, Restore, the DATs), Update (the dumper's firmware) and About.\n"
          "\n"
          "Options:\n"
          "  -h, --help     show this help and exit\n"
          "      --version  show the version and exit\n"
          "\n"
          "Qt's own options (-style, -platform, -reverse...) go to Qt; other arguments\n"
          "are ignored.\n"
          "\n"
          "Environment:\n"
          "  RODUVO_DRIVES  DIR[:DIR]...: look for dumpers in these folders only\n"
          "\n"
          "In the window, F1 shows the manual page, roduvo(1). roduvo-cli runs the same\n"
          "jobs from a shell.\n",
          stdout);
}

void printVersion() {
    printf("roduvo %s\nbuilt-in firmware: %s%d\nQt %s (built with %s)\n", product::kVersion,
           kApplicationIdentityPrefix, firmwarePackage().version, qVersion(), QT_VERSION_STR);
}

} // namespace

std::optional<int> handleOwnOptions(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (strcmp(arg, "--") == 0)
            break;
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            printHelp();
            return fflush(stdout) == 0 ? 0 : 1;
        }
        if (strcmp(arg, "--version") == 0) {
            printVersion();
            return fflush(stdout) == 0 ? 0 : 1;
        }
    }
    return std::nullopt;
}
