# Makes a sample archive with samplearchive, a patch with patchbuilder, runs the patch in the
# archive's folder and checks what it printed and what the archive holds afterwards; then checks
# that patchbuilder refuses what it cannot build.
#
#   cmake -DPATCHER=... -DPATCHBUILDER=... -DSAMPLEARCHIVE=... -DWORK=... [-DEMULATOR=...] -P PatchBuilderTest.cmake

function(run)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "DIRECTORY;INPUT;RESULT;OUTPUT" "COMMAND")
    if(EMULATOR)
        list(PREPEND arg_COMMAND ${EMULATOR})
    endif()
    set(input_file ${WORK}/input.txt)
    file(WRITE ${input_file} "${arg_INPUT}")
    execute_process(COMMAND ${arg_COMMAND} WORKING_DIRECTORY ${arg_DIRECTORY} INPUT_FILE ${input_file}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
    string(REPLACE "\r\n" "\n" output "${output}")
    set(${arg_RESULT} ${result} PARENT_SCOPE)
    set(${arg_OUTPUT} "${output}" PARENT_SCOPE)
endfunction()

function(expect_equal what actual expected)
    if(NOT actual STREQUAL expected)
        message(FATAL_ERROR "${what}:\n--- expected\n${expected}\n--- actual\n${actual}")
    endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
get_filename_component(suffix ${PATCHER} LAST_EXT)
set(game ${WORK}/game)
set(patch ${game}/patch${suffix})

run(COMMAND ${SAMPLEARCHIVE} create ${game} DIRECTORY ${WORK} RESULT result OUTPUT output)
expect_equal("samplearchive create" "${result}" 0)

run(COMMAND ${PATCHBUILDER} ${PATCHER} ${patch} 3=${game}/payloads/3.bin 7=${game}/payloads/7.bin
            1207=${game}/payloads/1207.bin
    DIRECTORY ${WORK} RESULT result OUTPUT output)
expect_equal("patchbuilder" "${result}" 0)

run(COMMAND ${patch} DIRECTORY ${game} INPUT "\n" RESULT result OUTPUT output)
expect_equal("patch exit status" "${result}" 0)
expect_equal("patch output" "${output}"
             "Processing patch 3\nDone\nProcessing patch 7\nDone\nProcessing patch 1207\nDone\nSuccess!\nPress Any Key...")

run(COMMAND ${SAMPLEARCHIVE} describe ${game} DIRECTORY ${WORK} RESULT result OUTPUT output)
foreach(line "entry    3: offset    224 size    114 packing 0  \"NEW 3! NEW 3...\""
             "entry    7: offset   2176 size    301 packing 0  \"NEW 7! NEW 7...\""
             "res\\D00000.bin: 3072 bytes, payload 1000 in 1 chunks  \"NEW 1207! NE...\""
             "res\\D00001.bin: 2432 bytes, payload 350 in 1 chunks  \"old resource...\"")
    string(FIND "${output}" "${line}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "the patched archive lacks the line\n${line}\nin\n${output}")
    endif()
endforeach()

# A patch cannot be built on a patch, from an empty payload, or for an entry number out of range.
file(WRITE ${WORK}/empty.bin "")
foreach(arguments "${patch};${WORK}/again${suffix};3=${game}/payloads/3.bin"
                  "${PATCHER};${WORK}/empty${suffix};3=${WORK}/empty.bin"
                  "${PATCHER};${WORK}/range${suffix};4294967296=${game}/payloads/3.bin"
                  "${PATCHER};${WORK}/missing${suffix};3=${WORK}/no-such-file.bin")
    run(COMMAND ${PATCHBUILDER} ${arguments} DIRECTORY ${WORK} RESULT result OUTPUT output)
    if(result EQUAL 0)
        message(FATAL_ERROR "patchbuilder accepted ${arguments}")
    endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
