# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs `kordal-ctl snap -o x.png` on the built-in simulated board and checks with ImageMagick
# that the file is a PNG of the test picture: white first bar, red sixth, blue seventh.
# Arguments: CTL (kordal-ctl), IDENTIFY (identify), WORK_DIR (emptied first).
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/state ${WORK_DIR}/config)
# A private state folder and no user configuration, so the built-in PCI-Express board is used.
set(ENV{KORDAL_SIM_STATE_DIR} ${WORK_DIR}/state)
set(ENV{XDG_CONFIG_HOME} ${WORK_DIR}/config)
unset(ENV{KORDAL_SIM_CONFIG})
execute_process(COMMAND ${CTL} snap -o ${WORK_DIR}/x.png RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kordal-ctl snap exited with ${rc}: ${out}${err}")
endif()
execute_process(COMMAND ${IDENTIFY} -format "%wx%h %m %[pixel:p{48,100}] %[pixel:p{528,100}] %[pixel:p{624,100}]"
                        ${WORK_DIR}/x.png
                RESULT_VARIABLE rc OUTPUT_VARIABLE id ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "identify failed with ${rc}: ${err}")
endif()
set(high "2[0-5][0-9]")
set(low "[0-4]?[0-9]")
if(NOT id MATCHES "^768x576 PNG srgb\\(${high},${high},${high}\\) srgb\\(${high},${low},${low}\\) srgb\\(${low},${low},${high}\\)$")
  message(FATAL_ERROR "not the test picture: identify says '${id}'")
endif()
message(STATUS "${id}")
