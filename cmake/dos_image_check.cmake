# After the DOS image's link: fails the build when the code holds a string
# instruction without the address-size prefix (it would use SI and DI and
# wrap at 64 KB), then prints the code segment's size and the image's.
# Called with ELF, IMAGE, NM, OBJDUMP and NAME.

execute_process(COMMAND ${OBJDUMP} -d -m i8086 -j .text ${ELF}
                OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NAME}: objdump failed")
endif()
# 16-bit addressing shows as (%si), (%di), (%bx) or (%bp) operands.
string(REGEX MATCHALL "[^\n]*\\(%(si|di|bx|bp)[,)][^\n]*" wrapping "${listing}")
if(wrapping)
  string(REPLACE ";" "\n" wrapping "${wrapping}")
  message(FATAL_ERROR "${NAME}: 16-bit addressing in the code:\n${wrapping}")
endif()

execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols)
string(REGEX MATCH "([0-9a-f]+) [A-Za-z] code_end\n" found "${symbols}")
math(EXPR code_bytes "0x${CMAKE_MATCH_1}")
file(SIZE ${IMAGE} image_bytes)
message("${NAME}: code segment ${code_bytes} bytes of 65536; image ${image_bytes} bytes")
