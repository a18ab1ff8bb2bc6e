# Debian's hardening flags, exactly as dpkg-buildflags gives them, with every
# hardening feature on (bindnow too): fortified string and memory functions,
# the stack protector, format checks, read-only relocations and immediate
# binding. Every program, the package's and the tests', is built with them,
# so the tests run what the package ships. Sanitized and fuzzing builds take
# their own instrumentation instead, and a cross build the target's defaults.
option(RODUVO_HARDENING "Build with the distribution's hardening flags (dpkg-buildflags)" ON)

if(NOT RODUVO_HARDENING OR RODUVO_SANITIZE OR RODUVO_FUZZ OR CMAKE_CROSSCOMPILING)
    return()
endif()
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
    message(STATUS "dpkg-buildflags not found: built without the distribution's hardening flags")
    return()
endif()

function(roduvo_buildflags kind out)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${DPKG_BUILDFLAGS} --get ${kind}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (status ${status})")
    endif()
    set(${out} "${flags}" PARENT_SCOPE)
endfunction()

roduvo_buildflags(CPPFLAGS hardening_cppflags)
roduvo_buildflags(CXXFLAGS hardening_cxxflags)
roduvo_buildflags(LDFLAGS hardening_ldflags)
# First, so that the build type's own flags (-O0 of a Debug build) win where
# they differ; fortification needs an optimised build, so a Debug build goes
# without it rather than with a warning in every file.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    string(REGEX REPLACE "-D_FORTIFY_SOURCE=[0-9]+" "" hardening_cppflags "${hardening_cppflags}")
endif()
set(CMAKE_CXX_FLAGS "${hardening_cppflags} ${hardening_cxxflags} ${CMAKE_CXX_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS "${hardening_ldflags} ${CMAKE_EXE_LINKER_FLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS "${hardening_ldflags} ${CMAKE_SHARED_LINKER_FLAGS}")
message(STATUS "Hardening flags: ${hardening_cppflags} ${hardening_cxxflags} ${hardening_ldflags}")
