# Reads the product's settings from ui/product_info.h, the one place that
# holds them, for the files that the build makes and installs:
#   RODUVO_APP_ID        the reverse-DNS application id
#   RODUVO_WEB_ADDRESS   the product's web address
#   RODUVO_MAKER_NAME    who makes it
#   RODUVO_SUPPORT_EMAIL where to write

function(roduvo_product_setting constant variable)
    file(STRINGS ${PROJECT_SOURCE_DIR}/ui/product_info.h line REGEX "${constant} = \"")
    if(NOT line MATCHES "${constant} = \"([^\"]+)\"")
        message(FATAL_ERROR "ui/product_info.h has no ${constant}")
    endif()
    set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

roduvo_product_setting(kApplicationId RODUVO_APP_ID)
roduvo_product_setting(kWebAddress RODUVO_WEB_ADDRESS)
roduvo_product_setting(kMakerName RODUVO_MAKER_NAME)
roduvo_product_setting(kSupportEmail RODUVO_SUPPORT_EMAIL)
