# FindSquirrel
# ------------
# Finds Squirrel 3.1 and its standard library and provides the imported target
# Squirrel::Squirrel, and Squirrel_LIBRARIES (the library files, for programs
# that open them at run time). Tried in order:
#   1. a system Squirrel 3 known to pkg-config (squirrel3 / squirrel),
#   2. squirrel.h next to libsquirrel and libsqstdlib,
#   3. the Code::Blocks SDK (Debian's codeblocks-dev), whose libcodeblocks
#      exports the whole Squirrel and sqstdlib C API.

include(FindPackageHandleStandardArgs)
find_package(PkgConfig QUIET)

set(_sq_include "")
set(_sq_libs "")
set(_sq_how "")

if(PKG_CONFIG_FOUND)
    pkg_search_module(_SQPC QUIET squirrel3 squirrel)
    if(_SQPC_FOUND)
        find_path(_sq_pc_inc squirrel.h HINTS ${_SQPC_INCLUDE_DIRS} PATH_SUFFIXES squirrel squirrel3)
        if(_sq_pc_inc)
            set(_sq_include ${_sq_pc_inc})
            set(_sq_libs ${_SQPC_LINK_LIBRARIES})
            set(_sq_how "pkg-config")
        endif()
    endif()
endif()

if(NOT _sq_how)
    find_path(_sq_sys_inc squirrel.h PATH_SUFFIXES squirrel squirrel3)
    find_library(_sq_sys_lib NAMES squirrel3 squirrel)
    find_library(_sq_sys_std NAMES sqstdlib3 sqstdlib)
    if(_sq_sys_inc AND _sq_sys_lib AND _sq_sys_std)
        set(_sq_include ${_sq_sys_inc})
        set(_sq_libs ${_sq_sys_std} ${_sq_sys_lib})
        set(_sq_how "system")
    endif()
endif()

if(NOT _sq_how)
    find_path(_sq_cb_inc squirrel.h PATHS /usr/include/codeblocks/scripting/include NO_DEFAULT_PATH)
    # codeblocks-dev ships no unversioned symlink, so look for the soname too.
    find_library(_sq_cb_lib NAMES codeblocks libcodeblocks.so.0 PATHS /usr/lib /usr/lib/x86_64-linux-gnu)
    if(_sq_cb_inc AND _sq_cb_lib)
        set(_sq_include ${_sq_cb_inc})
        set(_sq_libs ${_sq_cb_lib})
        set(_sq_how "Code::Blocks SDK")
    endif()
endif()

find_package_handle_standard_args(Squirrel REQUIRED_VARS _sq_include _sq_libs _sq_how)

if(Squirrel_FOUND)
    set(Squirrel_LIBRARIES ${_sq_libs})
    set(Squirrel_INCLUDE_DIRS ${_sq_include})
endif()

if(Squirrel_FOUND AND NOT TARGET Squirrel::Squirrel)
    message(STATUS "Squirrel 3.1 from the ${_sq_how}: ${_sq_libs}")
    add_library(Squirrel::Squirrel INTERFACE IMPORTED)
    set_target_properties(Squirrel::Squirrel PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${_sq_include}"
        INTERFACE_LINK_LIBRARIES "${_sq_libs}")
endif()
