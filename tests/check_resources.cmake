# Reads sidepatch.exe's manifest and version resource back under Wine.
# Wine starts a program whose manifest is broken XML; Windows refuses to,
# so the manifest must pass xmllint and hold the exact elements.
function(run_dump what out)
    execute_process(COMMAND ${WINE} ${DUMP} ${what} ${EXE} OUTPUT_VARIABLE text RESULT_VARIABLE failed
                    ERROR_VARIABLE error)
    if(failed)
        message(FATAL_ERROR "cannot read the ${what} of ${EXE}: ${error}")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

run_dump(manifest manifest)
file(WRITE ${OUT}/manifest.xml "${manifest}")
execute_process(COMMAND xmllint --noout ${OUT}/manifest.xml RESULT_VARIABLE failed ERROR_VARIABLE error)
if(failed)
    message(FATAL_ERROR "the manifest is not well-formed XML:\n${error}\n${manifest}")
endif()

function(expect_count xpath wanted)
    execute_process(COMMAND xmllint --xpath "count(${xpath})" ${OUT}/manifest.xml OUTPUT_VARIABLE count
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT count STREQUAL "${wanted}")
        message(FATAL_ERROR "the manifest has ${count} of ${xpath}, not ${wanted}:\n${manifest}")
    endif()
endfunction()

set(asm1 "*[local-name()='assembly' and namespace-uri()='urn:schemas-microsoft-com:asm.v1']")
set(asm3 "[namespace-uri()='urn:schemas-microsoft-com:asm.v3']")
set(compat "[namespace-uri()='urn:schemas-microsoft-com:compatibility.v1']")
expect_count("/${asm1}/*[local-name()='trustInfo']${asm3}/*[local-name()='security']${asm3}/*[local-name()='requestedPrivileges']${asm3}/*[local-name()='requestedExecutionLevel']${asm3}[@level='asInvoker' and @uiAccess='false']" 1)
expect_count("//*[local-name()='requestedExecutionLevel']" 1)
set(supported "/${asm1}/*[local-name()='compatibility']${compat}/*[local-name()='application']${compat}/*[local-name()='supportedOS']${compat}")
expect_count("${supported}" 5)
foreach(id IN ITEMS
        e2011457-1546-43c5-a5fe-008deee3d3f0   # Vista
        35138b9a-5d96-4fbd-8e2d-a2440225f93a   # 7
        4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38   # 8
        1f676c76-80e1-4239-95bb-83d0f6d0da78   # 8.1
        8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a)  # 10 and 11
    expect_count("${supported}[@Id='{${id}}']" 1)
endforeach()

run_dump(version version)
string(REPLACE "\r\n" "\n" version "${version}")
set(wanted [[Fixed FileVersion: 0.3.0.0
Fixed ProductVersion: 0.3.0.0
Fixed FileDate: 0 0
FileDescription: sidepatch: play the demo's tutorial map as the Gauls or the Romans
FileVersion: 0.3.0.0
OriginalFilename: sidepatch.exe
ProductName: sidepatch
ProductVersion: 0.3.0.0
]])
if(NOT version STREQUAL wanted)
    message(FATAL_ERROR "the version resource reads\n${version}\nnot\n${wanted}")
endif()
