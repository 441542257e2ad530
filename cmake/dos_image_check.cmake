# After the DOS image's link: fails the build when the code holds a string
# instruction without the address-size prefix (it would use SI and DI and
# wrap at 64 KB), then prints the code segment's size and the image's.
# Called with ELF, IMAGE, NM, OBJDUMP and NAME.

execute_process(COMMAND ${OBJDUMP} -d -m i8086 -j .text ${ELF}
                OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NAME}: objdump failed")
endif()
# Without the prefix the operands show as (%si) and (%di), with it as
# (%esi) and (%edi).
string(REGEX MATCHALL "[^\n]*(movs|stos|lods|cmps|scas)[^\n]*\\(%(si|di)\\)[^\n]*" wrapping
       "${listing}")
if(wrapping)
  string(REPLACE ";" "\n" wrapping "${wrapping}")
  message(FATAL_ERROR "${NAME}: string instructions without 32-bit addressing:\n${wrapping}")
endif()

execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols)
string(REGEX MATCH "([0-9a-f]+) [A-Za-z] code_end\n" found "${symbols}")
math(EXPR code_bytes "0x${CMAKE_MATCH_1}")
file(SIZE ${IMAGE} image_bytes)
message("${NAME}: code segment ${code_bytes} bytes of 65536; image ${image_bytes} bytes")
