# The Debian package, made by `make package` (cpack in the build folder):
# what `cmake --install` puts under /usr, with its run-time dependencies.
#
# dpkg-shlibdeps names the libraries the programs link (Qt 5 Core, Gui and
# Widgets, libfuse3). Named here besides: fuse3, whose fusermount3 lets a user
# mount the emulated dumper, and the package of the Squirrel library, which
# the programs open only when the first script runs, so no ELF link shows it.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${RODUVO_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${RODUVO_MAKER_NAME}")
set(CPACK_PACKAGE_CONTACT "${RODUVO_MAKER_NAME} <${RODUVO_SUPPORT_EMAIL}>")
set(CPACK_PACKAGE_HOMEPAGE_URL ${RODUVO_WEB_ADDRESS})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Mega Drive cartridge dumper program")
set(CPACK_PACKAGE_DESCRIPTION
    "Roduvo drives a USB cartridge reader (the dumper) for Sega Mega Drive and
Genesis cartridges. It finds the dumper, names the inserted cartridge, reads
its ROM and save RAM to files through per-board Squirrel scripts, verifies
the dumps (header checksum, CRC-32, SHA-1, DAT files), and updates the
dumper's firmware.

The package holds the desktop program roduvo, its command-line twin
roduvo-cli, and roduvo-emu, an emulated dumper (a FUSE filesystem) to try
them without a device.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# libzip is loaded when a zipped DAT is read (dat/zip.cpp), so
# dpkg-shlibdeps does not see it.
set(run_time_packages fuse3 libzip4)
foreach(library ${SQUIRREL_RUNTIME_LIBRARIES})
    execute_process(COMMAND dpkg-query --search ${library}
                    OUTPUT_VARIABLE owner ERROR_QUIET RESULT_VARIABLE status)
    if(status EQUAL 0 AND owner MATCHES "^([^:,]+)")
        list(APPEND run_time_packages ${CMAKE_MATCH_1})
    else()
        message(WARNING "No Debian package owns ${library}: the package will not "
                        "depend on the Squirrel library")
    endif()
endforeach()
list(REMOVE_DUPLICATES run_time_packages)
list(JOIN run_time_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)

include(CPack)
