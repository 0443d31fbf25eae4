# Makes the players' zip and fails unless it holds exactly sidepatch.exe
# and the readme: above all no ustr.txt, which would overwrite the mod's.
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CPACK} --config ${BUILD}/CPackConfig.cmake -B ${OUT}
                RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
file(GLOB zips ${OUT}/*.zip)
list(LENGTH zips count)
if(failed OR NOT count EQUAL 1)
    message(FATAL_ERROR "cpack made no single zip:\n${log}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zips} OUTPUT_VARIABLE listing)
string(REPLACE "\n" ";" entries "${listing}")
list(FILTER entries EXCLUDE REGEX "^$")
list(SORT entries)
if(NOT entries STREQUAL "README.txt;sidepatch.exe")
    message(FATAL_ERROR "the zip holds ${entries}")
endif()
message(STATUS "${zips}: ${entries}")
