# The exe's manifest and version resource, with the version taken from the
# project's: "0.3" becomes 0,3,0,0.
enable_language(RC)

function(sidepatch_add_windows_resources target)
    set(version "")
    foreach(part IN ITEMS MAJOR MINOR PATCH TWEAK)
        if(PROJECT_VERSION_${part} STREQUAL "")
            list(APPEND version 0)
        else()
            list(APPEND version ${PROJECT_VERSION_${part}})
        endif()
    endforeach()
    string(REPLACE ";" "," SIDEPATCH_FILE_VERSION_COMMAS "${version}")
    string(REPLACE ";" "." SIDEPATCH_FILE_VERSION_DOTS "${version}")
    set(SIDEPATCH_DESCRIPTION "sidepatch: play the demo's tutorial map as the Gauls or the Romans")

    set(SIDEPATCH_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/sidepatch.exe.manifest)
    configure_file(${PROJECT_SOURCE_DIR}/src/sidepatch.exe.manifest.in ${SIDEPATCH_MANIFEST} @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/src/sidepatch.rc.in ${CMAKE_CURRENT_BINARY_DIR}/sidepatch.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/sidepatch.rc)
    # The resource compiler reads the manifest when it builds the resource.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/sidepatch.rc PROPERTIES
        OBJECT_DEPENDS ${SIDEPATCH_MANIFEST})
endfunction()
