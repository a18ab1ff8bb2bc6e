# The product's facts, set here and nowhere else. The code has them from
# product_facts.h (configured from cmake/product_facts.h.in into the build
# tree; link roduvo_product_facts), the installed files (desktop entry,
# metainfo, man pages, copyright, changelog) and the package from these
# variables.
#
#   PROJECT_VERSION            the version, from project() (with
#                              RODUVO_RELEASE_DATE beside it)
#   RODUVO_ORGANIZATION_NAME   } QCoreApplication's organisation and application
#   RODUVO_APPLICATION_NAME    } names, set by both programs; nothing reads
#                                them back (releases before named their folders
#                                after them: core/user_folders.cpp moves those)
#   RODUVO_PACKAGE_NAME        the name on disk: the package, the users'
#                              folders ($XDG_DATA_HOME/NAME/ ...), the installed
#                              data folder, the window's class (the desktop
#                              entry's StartupWMClass)
#   RODUVO_APP_ID              the reverse-DNS application id (of the web
#                              address): the desktop entry, icon and metainfo
#                              are named after it
#   RODUVO_MAKER_NAME          who makes it
#   RODUVO_WEB_ADDRESS         the product's web address
#   RODUVO_SUPPORT_EMAIL       where to write
#   RODUVO_COPYRIGHT_YEARS     the years of the copyright notice

set(RODUVO_ORGANIZATION_NAME "Dummy Project")
set(RODUVO_APPLICATION_NAME "Dummy name")
set(RODUVO_PACKAGE_NAME roduvo)
set(RODUVO_APP_ID org.example.roduvo)
set(RODUVO_MAKER_NAME "The Roduvo developers")
set(RODUVO_WEB_ADDRESS https://roduvo.example.org)
set(RODUVO_SUPPORT_EMAIL support@roduvo.example.org)
set(RODUVO_COPYRIGHT_YEARS 2026)

# They become C++ string literals as they are.
foreach(fact PROJECT_VERSION RODUVO_ORGANIZATION_NAME RODUVO_APPLICATION_NAME RODUVO_PACKAGE_NAME
        RODUVO_APP_ID
        RODUVO_MAKER_NAME RODUVO_WEB_ADDRESS RODUVO_SUPPORT_EMAIL RODUVO_COPYRIGHT_YEARS)
    if("${${fact}}" STREQUAL "" OR "${${fact}}" MATCHES "[\"\\\\]")
        message(FATAL_ERROR "${fact} must be set, without quotes or backslashes: '${${fact}}'")
    endif()
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/product_facts.h.in
               ${PROJECT_BINARY_DIR}/include/product_facts.h @ONLY)
add_library(roduvo_product_facts INTERFACE)
target_include_directories(roduvo_product_facts INTERFACE ${PROJECT_BINARY_DIR}/include)

# The build date that the window's title shows ("Sep  9 2020": the month's
# English abbreviation, the day right-aligned in two characters, the year):
# the day the build is configured, in UTC, or the day of SOURCE_DATE_EPOCH
# when it is set, so that a package build can be made again byte for byte.
# A header of its own, so that a new day rebuilds one file.
string(TIMESTAMP build_month "%b" UTC)
string(TIMESTAMP build_day "%d" UTC)
string(TIMESTAMP build_year "%Y" UTC)
string(REGEX REPLACE "^0" " " build_day "${build_day}")
set(RODUVO_BUILD_DATE "${build_month} ${build_day} ${build_year}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_date.h.in
               ${PROJECT_BINARY_DIR}/include/build_date.h @ONLY)
