# The DOS image under DOSBox, headless: part of kx7_tests when the image was
# built and dosbox is installed (scripts/ensure-deps.sh installs both tools
# in CI). ERRTO.COM, the tests' own small DOS program, gives the program's
# standard error a file, which DOS's shell cannot. Included by
# cmake/dos_image.cmake once kx7_tests exists.
get_property(dos_image GLOBAL PROPERTY KX7_DOS_IMAGE)
find_program(KX7_DOSBOX dosbox)
if(NOT dos_image OR NOT KX7_DOSBOX OR NOT TARGET kx7)
  message(STATUS "kx7: the DOS image's tests need the image, the tool and dosbox")
  return()
endif()
set(here ${PROJECT_SOURCE_DIR}/tests/dos)
set(out ${CMAKE_BINARY_DIR}/tests/dos)
file(MAKE_DIRECTORY ${out})

set(errto ${out}/ERRTO.COM)
add_custom_command(OUTPUT ${errto}
  COMMAND ${KX7_NASM} -f bin -o ${errto} ${here}/errto.asm
  DEPENDS ${here}/errto.asm VERBATIM)
add_custom_target(kx7_dos_test_programs DEPENDS ${errto})

target_sources(kx7_tests PRIVATE ${here}/dos_image_test.cc)
add_dependencies(kx7_tests kx7_dos_test_programs kx7sfx_dos)
target_compile_definitions(kx7_tests PRIVATE KX7_DOSBOX="${KX7_DOSBOX}" KX7_ERRTO="${errto}"
                                             KX7_DOS_IMAGE_PATH="${dos_image}")

# The boot-disk checks under bochs, which enforces segment limits as real
# processors do and has V86 mode: the real-mode routines, and the entry's
# refusal under a V86 monitor.
find_program(KX7_BOCHS bochs)
set(bios /usr/share/bochs/BIOS-bochs-latest)
set(vga_bios /usr/share/vgabios/vgabios.bin)
if(KX7_BOCHS AND EXISTS ${bios} AND EXISTS ${vga_bios})
  set(boot ${out}/unreal_boot.bin)
  add_custom_command(OUTPUT ${boot}
    COMMAND ${KX7_NASM} -f bin -I ${PROJECT_SOURCE_DIR}/platform/dos/ -o ${boot}
            ${here}/unreal_boot.asm
    DEPENDS ${here}/unreal_boot.asm ${PROJECT_SOURCE_DIR}/platform/dos/real_mode.inc VERBATIM)
  set(v86 ${out}/v86_boot.bin)
  add_custom_command(OUTPUT ${v86}
    COMMAND ${KX7_NASM} -f bin -o ${v86} ${here}/v86_boot.asm
    DEPENDS ${here}/v86_boot.asm VERBATIM)
  add_custom_target(kx7_dos_boot_checks DEPENDS ${boot} ${v86})
  add_dependencies(kx7_tests kx7_dos_boot_checks)
  target_compile_definitions(kx7_tests PRIVATE KX7_BOCHS="${KX7_BOCHS}" KX7_UNREAL_BOOT="${boot}"
                                               KX7_V86_BOOT="${v86}" KX7_BOCHS_BIOS="${bios}"
                                               KX7_VGA_BIOS="${vga_bios}")
endif()
