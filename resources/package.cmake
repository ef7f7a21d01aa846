# SPDX-License-Identifier: LGPL-2.1-or-later
# The firmware package: the image (generated unless UPVANTIS_FIRMWARE names one), packed with
# its revision and edition into the three resource items the utility carries.
set(UPVANTIS_PACKAGE_DIR ${CMAKE_BINARY_DIR}/upgrade/package CACHE INTERNAL "Where the firmware package items are made")
if(NOT UPVANTIS_EDITION MATCHES "^(regular|flat)$")
  message(FATAL_ERROR "UPVANTIS_EDITION must be regular or flat, not \"${UPVANTIS_EDITION}\"")
endif()

if(UPVANTIS_FIRMWARE)
  set(UPVANTIS_IMAGE ${UPVANTIS_FIRMWARE})
else()
  set(UPVANTIS_IMAGE ${UPVANTIS_PACKAGE_DIR}/application.rpd)
  add_custom_command(OUTPUT ${UPVANTIS_IMAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${UPVANTIS_PACKAGE_DIR}
    COMMAND upvantis-fwgen --out ${UPVANTIS_IMAGE} --revision ${UPVANTIS_REVISION} --edition ${UPVANTIS_EDITION}
    DEPENDS upvantis-fwgen
    COMMENT "Generating the synthetic application image ${UPVANTIS_REVISION} (${UPVANTIS_EDITION})"
    VERBATIM)
endif()

set(UPVANTIS_PACKAGE_ITEMS
  ${UPVANTIS_PACKAGE_DIR}/image.bin ${UPVANTIS_PACKAGE_DIR}/revision.bin ${UPVANTIS_PACKAGE_DIR}/edition.bin)
add_custom_command(OUTPUT ${UPVANTIS_PACKAGE_ITEMS}
  COMMAND upvantis-fwpack --image ${UPVANTIS_IMAGE} --revision ${UPVANTIS_REVISION}
          --edition ${UPVANTIS_EDITION} --out-dir ${UPVANTIS_PACKAGE_DIR}
  DEPENDS upvantis-fwpack ${UPVANTIS_IMAGE}
  COMMENT "Packing the firmware package ${UPVANTIS_REVISION} (${UPVANTIS_EDITION})"
  VERBATIM)
add_custom_target(upvantis-package DEPENDS ${UPVANTIS_PACKAGE_ITEMS})

# Embeds the three package items in `target`'s resource table.
function(upvantis_embed_package target)
  kordal_add_resources(${target} ENTRIES
    "BIN:135:${UPVANTIS_PACKAGE_DIR}/image.bin"
    "10:134:${UPVANTIS_PACKAGE_DIR}/revision.bin"
    "10:1135:${UPVANTIS_PACKAGE_DIR}/edition.bin")
  add_dependencies(${target} upvantis-package)
endfunction()
