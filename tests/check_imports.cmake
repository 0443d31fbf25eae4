# Fails when sidepatch.exe needs a DLL that a bare Windows lacks (the
# compiler's own run-time libraries must be linked in), or when it does not
# import the call that puts the pack on the disk before "Done", or when it
# imports the CryptoAPI. objdump's
# words are read, so it runs untranslated.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C --unset=LANGUAGE ${OBJDUMP} -p ${EXE}
    OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "cannot read the import table of ${EXE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
if(NOT imports)
    message(FATAL_ERROR "no imports found in ${EXE}")
endif()
foreach(import IN LISTS imports)
    string(TOLOWER "${import}" name)
    if(name MATCHES "libstdc|libgcc|winpthread|libwinpthread")
        message(FATAL_ERROR "${EXE} needs ${import}")
    endif()
    message(STATUS "${import}")
endforeach()
if(NOT dump MATCHES "[ \t](FlushFileBuffers|_commit)\n")
    message(FATAL_ERROR "${EXE} imports neither FlushFileBuffers nor _commit: its pack may not reach the disk")
endif()
# Nothing before the banner loads the CryptoAPI (a dozen DLLs, user32,
# gdi32 and crypt32 among them): the stack guard takes the system's own
# generator.
if(dump MATCHES "[ \t]Crypt(AcquireContext[AW]|GenRandom)\n")
    message(FATAL_ERROR "${EXE} imports the CryptoAPI, which loads a dozen DLLs at its start")
endif()
# Nor the shell, which loads user32, gdi32 and more: the start as
# administrator loads it when it is asked for.
if(dump MATCHES "DLL Name: [Ss][Hh][Ee][Ll][Ll]32")
    message(FATAL_ERROR "${EXE} imports shell32, which loads user32, gdi32 and more at its start")
endif()
