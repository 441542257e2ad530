# The DOS image of the self-extractor: an MZ .EXE built from the same
# sources as kx7sfx (common, decoder, the container and frontend sources
# the DOS program uses) with platform/dos/ in place of the Linux layer and
# dos/ for its entry. g++ compiles them in its 16-bit code mode (-m16: the
# instructions carry size prefixes and run in real mode) against the
# freestanding headers in platform/dos/include; nasm assembles the entry;
# ld places everything after a 32-byte EXE header (dos/dos_image.ld).
#
# Built when the toolchain is there (g++, nasm, ld with elf_i386); not in
# sanitizer builds, whose flags apply to every object. Sets KX7_DOS_IMAGE
# (the .EXE's path) and the target kx7sfx_dos, or leaves KX7_DOS_IMAGE empty.

option(KX7_DOS "Build the DOS image of the self-extractor when nasm is installed" ON)

# The DOS program is exactly these sources. What only the Linux host runs
# (its options, the worker thread, the extension record) stays out because
# it is not listed, not because of conditions inside shared files.
set(KX7_DOS_SHARED_SOURCES
    common/fatal.cc
    decoder/bit_input.cc decoder/code_lengths.cc decoder/decode_block.cc decoder/decode_stream.cc
    decoder/decode_table.cc decoder/output_window.cc
    container/archive_input.cc container/config_header.cc container/member_files.cc
    container/member_stream.cc container/output_files.cc
    frontend/command_line.cc frontend/extraction_run.cc)
# The extraction run takes its members through a seam that the Linux image
# fills with the extension record (frontend/record_run.cc) and the DOS
# image with the plain stream (dos/plain_members.cc).
set(KX7_DOS_OWN_SOURCES
    platform/dos/dos_platform.cc platform/dos/runtime.cc dos/dos_main.cc dos/serial_decoding.cc
    dos/plain_members.cc dos/reference_loop.cc)

# Without threads, a thread's own variable is the program's.
set(KX7_DOS_FLAGS -m16 -march=i386 -Os -ffreestanding -nostdinc -fno-exceptions -fno-rtti
    -fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-pic
    -fno-stack-protector -ffunction-sections -fdata-sections -fno-tree-loop-distribute-patterns
    -mstringop-strategy=libcall -Dthread_local= -DKX7_DOS -U_FORTIFY_SOURCE)

function(kx7_dos_toolchain_found out)
  set(${out} FALSE PARENT_SCOPE)
  if(NOT KX7_DOS OR KX7_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  find_program(KX7_NASM nasm)
  find_program(KX7_LD NAMES ld ld.bfd)
  find_program(KX7_OBJCOPY objcopy)
  find_program(KX7_OBJDUMP objdump)
  find_program(KX7_NM nm)
  if(NOT KX7_NASM OR NOT KX7_LD OR NOT KX7_OBJCOPY OR NOT KX7_OBJDUMP OR NOT KX7_NM)
    message(STATUS "kx7: no DOS image (needs nasm and binutils; Debian: apt-get install nasm)")
    return()
  endif()
  execute_process(COMMAND ${KX7_LD} -V OUTPUT_VARIABLE emulations ERROR_QUIET)
  if(NOT emulations MATCHES "elf_i386")
    message(STATUS "kx7: no DOS image (ld has no elf_i386)")
    return()
  endif()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

function(kx7_dos_image target)
  set(KX7_DOS_IMAGE "" PARENT_SCOPE)
  kx7_dos_toolchain_found(found)
  if(NOT found)
    return()
  endif()
  set(sources "")
  foreach(source ${KX7_DOS_SHARED_SOURCES} ${KX7_DOS_OWN_SOURCES})
    list(APPEND sources ${PROJECT_SOURCE_DIR}/${source})
  endforeach()
  add_library(${target}_objects OBJECT ${sources})
  target_include_directories(${target}_objects SYSTEM BEFORE
                             PRIVATE ${PROJECT_SOURCE_DIR}/platform/dos/include)
  target_compile_options(${target}_objects PRIVATE ${KX7_DOS_FLAGS})

  set(dir ${CMAKE_CURRENT_BINARY_DIR})
  set(entry ${PROJECT_SOURCE_DIR}/platform/dos/entry.asm)
  add_custom_command(OUTPUT ${dir}/dos_entry.o
    COMMAND ${KX7_NASM} -f elf32 -I ${PROJECT_SOURCE_DIR}/platform/dos/ -o ${dir}/dos_entry.o
            ${entry}
    DEPENDS ${entry} ${PROJECT_SOURCE_DIR}/platform/dos/real_mode.inc VERBATIM)

  set(script ${PROJECT_SOURCE_DIR}/dos/dos_image.ld)
  set(elf ${dir}/${target}.elf)
  set(image ${dir}/${target}.exe)
  add_custom_command(OUTPUT ${image}
    COMMAND ${KX7_LD} -m elf_i386 -T ${script} --gc-sections --no-warn-rwx-segments
            -z noexecstack -o ${elf} ${dir}/dos_entry.o $<TARGET_OBJECTS:${target}_objects>
    COMMAND ${KX7_OBJCOPY} -O binary -j .header -j .text -j .rodata -j .data ${elf} ${image}
    COMMAND ${CMAKE_COMMAND} -DELF=${elf} -DIMAGE=${image} -DNM=${KX7_NM}
            -DOBJDUMP=${KX7_OBJDUMP} -DNAME=${target}
            -P ${PROJECT_SOURCE_DIR}/cmake/dos_image_check.cmake
    DEPENDS ${dir}/dos_entry.o $<TARGET_OBJECTS:${target}_objects> ${script}
            ${PROJECT_SOURCE_DIR}/cmake/dos_image_check.cmake
    VERBATIM COMMAND_EXPAND_LISTS)
  add_custom_target(${target} ALL DEPENDS ${image})
  add_dependencies(${target} ${target}_objects)
  set(KX7_DOS_IMAGE ${image} PARENT_SCOPE)
  set_property(GLOBAL PROPERTY KX7_DOS_IMAGE ${image})
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kx7_dos_image_users)
  message(STATUS "kx7: ${target} (the DOS image) built with nasm and g++ -m16")
endfunction()

# What uses the image, wired at the end of the top directory once their
# targets exist: the archive tool carries it as it carries the Linux one
# (tools/dos_image.cc), and the tests run it under DOSBox (tests/dos/).
function(kx7_dos_image_users)
  get_property(image GLOBAL PROPERTY KX7_DOS_IMAGE)
  if(NOT image OR NOT TARGET kx7_tools)
    return()
  endif()
  add_dependencies(kx7_tools kx7sfx_dos)
  target_compile_definitions(kx7_tools PRIVATE KX7_DOS_IMAGE_FILE="${image}")
  set_source_files_properties(${PROJECT_SOURCE_DIR}/tools/dos_image.cc
                              DIRECTORY ${PROJECT_SOURCE_DIR}/tools
                              PROPERTIES OBJECT_DEPENDS ${image})
  if(TARGET kx7_tests)
    include(${PROJECT_SOURCE_DIR}/tests/dos/dos_tests.cmake)
  endif()
endfunction()
