# The self-extractor image that every archive carries.
#
# kx7_sfx_image(<target> <main.cc>) builds <target> against musl when a musl
# libc.a is installed (Debian: musl-dev), otherwise as a static glibc
# program. The musl build compiles the self-extractor's sources once more,
# on their own, with the C headers from musl and the C++ headers from g++
# (header-only use; no C++ runtime library is linked), and links them with
# musl's start files and libc.a only. Sanitizer builds keep the ordinary
# dynamic glibc link.

set(KX7_SFX_MAX_BYTES 131072)
option(KX7_MUSL "Build the self-extractor against musl when it is installed" ON)
set(KX7_SFX_OPT -Os CACHE STRING "Optimisation of the musl self-extractor")
set(KX7_SFX_DECODER_OPT -O3 CACHE STRING "Optimisation of its decoder loops")
set(KX7_SFX_HEADER_OPT -O2 CACHE STRING "Optimisation of its block header reading")

# The self-extractor is these libraries: the image takes their sources as
# each library lists them. What only the archive tool runs lives in writer/
# and tools/.
set(KX7_SFX_LIBRARIES kx7_common kx7_platform kx7_decoder kx7_container kx7_frontend)
# A second image (the signed one, signature/CMakeLists.txt) adds libraries
# to this list in its own folder's scope.

# Finds musl: sets KX7_MUSL_LIBDIR and KX7_MUSL_INCLUDE, or leaves them empty.
function(kx7_find_musl)
  set(libdir "")
  set(incdir "")
  if(NOT KX7_MUSL OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(KX7_MUSL_LIBDIR "" PARENT_SCOPE)
    return()
  endif()
  foreach(prefix /usr/lib/musl /usr/local/musl)
    if(EXISTS ${prefix}/lib/libc.a AND EXISTS ${prefix}/include/stdio.h)
      set(libdir ${prefix}/lib)
      set(incdir ${prefix}/include)
      break()
    endif()
  endforeach()
  # Debian and Ubuntu: musl-dev in the multiarch folders.
  set(triple ${CMAKE_SYSTEM_PROCESSOR}-linux-musl)
  if(NOT libdir AND EXISTS /usr/lib/${triple}/libc.a AND EXISTS /usr/include/${triple}/stdio.h)
    set(libdir /usr/lib/${triple})
    set(incdir /usr/include/${triple})
  endif()
  set(KX7_MUSL_LIBDIR "${libdir}" PARENT_SCOPE)
  set(KX7_MUSL_INCLUDE "${incdir}" PARENT_SCOPE)
endfunction()

# The musl build's compile and link flags: KX7_MUSL_INCLUDES (include
# folders in order), KX7_MUSL_CXXFLAGS, KX7_MUSL_LINK_FIRST (before the
# objects) and KX7_MUSL_LINK_LAST (behind them).
function(kx7_musl_flags)
  # g++'s C++ header folders (libstdc++ and its target folder), in the
  # compiler's own order, then the forwarding headers, musl's C headers and
  # the compiler's freestanding headers (intrinsics, stdarg).
  kx7_gcc_file(gcc_include include)
  set(cxx_dirs ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
  list(FILTER cxx_dirs INCLUDE REGEX "/c\\+\\+/")
  set(KX7_MUSL_INCLUDES ${cxx_dirs} ${PROJECT_SOURCE_DIR}/platform/musl/include
      ${KX7_MUSL_INCLUDE} ${gcc_include} PARENT_SCOPE)
  set(KX7_MUSL_CXXFLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics
      -fno-asynchronous-unwind-tables -fno-unwind-tables -ffunction-sections -fdata-sections
      -fno-stack-protector -fno-pie -U_FORTIFY_SOURCE PARENT_SCOPE)
  kx7_gcc_file(crtbegin crtbeginT.o)
  kx7_gcc_file(crtend crtend.o)
  kx7_gcc_file(libgcc libgcc.a)
  # The writable segment follows the code in the file without padding to a
  # page: no read-only-after-start part (a static musl program never
  # protects it) and no page saved in memory at the cost of 1.5 KB of file.
  set(KX7_MUSL_LINK_FIRST
      -static -nostdlib -no-pie -s -Wl,--gc-sections -Wl,-z,noseparate-code -Wl,-z,norelro
      -Wl,-z,common-page-size=16 -Wl,--build-id=none
      ${KX7_MUSL_LIBDIR}/crt1.o ${KX7_MUSL_LIBDIR}/crti.o ${crtbegin} PARENT_SCOPE)
  set(KX7_MUSL_LINK_LAST
      -Wl,--start-group ${KX7_MUSL_LIBDIR}/libc.a ${libgcc} -Wl,--end-group
      ${crtend} ${KX7_MUSL_LIBDIR}/crtn.o PARENT_SCOPE)
endfunction()

# Builds and runs a small program the musl way, with the C++ headers the
# self-extractor uses; sets KX7_MUSL_WORKS. A compiler whose headers do not
# suit musl then gets the glibc build instead of a broken one.
function(kx7_probe_musl)
  kx7_musl_flags()
  set(dir ${CMAKE_BINARY_DIR}/CMakeFiles/kx7_musl_probe)
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/probe.cc [=[
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <unistd.h>
struct Base {
  virtual int f() = 0;
 protected:
  ~Base() = default;
};
struct Derived final : Base {
  int f() override { return std::popcount(std::uint32_t{7}); }
};
int main(int argc, char** argv) {
  Derived d;
  Base& b = d;
  char text[4] = "ok\n";
  if (std::strlen(argv[0]) == 0) return 1;
  return write(1, text, 3) == 3 && b.f() == 3 && argc > 0 ? 0 : 1;
}
]=])
  set(includes "")
  foreach(d ${KX7_MUSL_INCLUDES})
    list(APPEND includes -isystem ${d})
  endforeach()
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -nostdinc ${includes} ${KX7_MUSL_CXXFLAGS} -Os
            -c ${dir}/probe.cc -o ${dir}/probe.o
    RESULT_VARIABLE compiled OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(compiled EQUAL 0)
    execute_process(
      COMMAND ${CMAKE_CXX_COMPILER} ${KX7_MUSL_LINK_FIRST} ${dir}/probe.o ${KX7_MUSL_LINK_LAST}
              -o ${dir}/probe
      RESULT_VARIABLE linked OUTPUT_VARIABLE log ERROR_VARIABLE log)
  endif()
  if(compiled EQUAL 0 AND linked EQUAL 0)
    execute_process(COMMAND ${dir}/probe RESULT_VARIABLE ran OUTPUT_VARIABLE out ERROR_VARIABLE out)
  endif()
  if(compiled EQUAL 0 AND linked EQUAL 0 AND ran EQUAL 0 AND out STREQUAL "ok\n")
    set(KX7_MUSL_WORKS TRUE PARENT_SCOPE)
  else()
    string(SUBSTRING "${log}" 0 600 log)
    message(STATUS "kx7: musl found in ${KX7_MUSL_LIBDIR} but a test program failed:\n${log}")
    set(KX7_MUSL_WORKS FALSE PARENT_SCOPE)
  endif()
endfunction()

function(kx7_gcc_file out name)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# Prints a program's size after each link. The image that archives carry is
# held to KX7_SFX_MAX_BYTES; the comparison build says what it is instead.
function(kx7_report_size target)
  if(target STREQUAL "kx7sfx_glibc")
    set(over " (static glibc build for comparison and debugging; archives carry kx7sfx)")
    set(within "${over}")
  else()
    set(over " (over the ${KX7_SFX_MAX_BYTES}-byte budget of the image archives carry)")
    set(within "")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND sh -c "size=$(stat -c %s \"$1\"); \
if [ \"$size\" -le ${KX7_SFX_MAX_BYTES} ]; then note=\"$3\"; else note=\"$4\"; fi; \
echo \"$2: $size bytes$note\"" sh $<TARGET_FILE:${target}> ${target} "${within}" "${over}"
    VERBATIM)
endfunction()

# The glibc link: static unless sanitizers are on (they need the dynamic
# runtime).
function(kx7_sfx_glibc target main strip)
  add_executable(${target} ${main})
  target_link_libraries(${target} PRIVATE ${KX7_SFX_LIBRARIES})
  if(NOT KX7_SANITIZE)
    target_link_options(${target} PRIVATE -static)
    if(strip)
      target_link_options(${target} PRIVATE -s -Wl,--gc-sections)
    endif()
    kx7_report_size(${target})
  endif()
endfunction()

function(kx7_sfx_musl target main)
  set(sources ${main} ${PROJECT_SOURCE_DIR}/platform/musl/runtime.cc)
  # A library may name, in the target properties KX7_MUSL_INCLUDES,
  # KX7_MUSL_ARCHIVES and KX7_MUSL_SOURCES, header folders, static archives
  # and sources of its own that its musl build needs.
  set(library_includes "")
  set(library_archives "")
  set(library_sources "")
  foreach(library ${KX7_SFX_LIBRARIES})
    get_target_property(found ${library} SOURCES)
    list(APPEND sources ${found})
    foreach(kind INCLUDES ARCHIVES SOURCES)
      get_target_property(extra ${library} KX7_MUSL_${kind})
      string(TOLOWER ${kind} list_name)
      if(extra)
        list(APPEND library_${list_name} ${extra})
      endif()
    endforeach()
  endforeach()
  add_executable(${target} ${sources} ${library_sources})

  kx7_musl_flags()
  set(include_flags -nostdinc)
  foreach(dir ${KX7_MUSL_INCLUDES} ${library_includes})
    list(APPEND include_flags "SHELL:-isystem ${dir}")
  endforeach()
  target_compile_options(${target} PRIVATE ${include_flags} ${KX7_SFX_OPT} ${KX7_MUSL_CXXFLAGS})
  # The decoder's loops are where the time goes and a small part of the
  # image: -O3 there cost 4 KB and saved about a tenth of the user time of
  # an extraction against -Os (-O2 everywhere: 8 KB more and no faster).
  # Its code lengths and bit reads run once a block, not once a symbol:
  # -O2 there is 7 KB smaller than -O3 and costs 0.1 % of the instructions.
  get_target_property(decoder_sources kx7_decoder SOURCES)
  set(header_sources ${decoder_sources})
  list(FILTER header_sources INCLUDE REGEX "/(code_lengths|bit_input)\\.cc$")
  list(REMOVE_ITEM decoder_sources ${header_sources})
  set_property(SOURCE ${decoder_sources} TARGET_DIRECTORY ${target}
               APPEND PROPERTY COMPILE_OPTIONS ${KX7_SFX_DECODER_OPT})
  set_property(SOURCE ${header_sources} TARGET_DIRECTORY ${target}
               APPEND PROPERTY COMPILE_OPTIONS ${KX7_SFX_HEADER_OPT})
  # The strong checksum paces a large member's extraction from its own
  # thread: at -Os it hashes at about two thirds of the speed.
  get_target_property(container_dir kx7_container SOURCE_DIR)
  set_property(SOURCE ${container_dir}/strong_checksum.cc TARGET_DIRECTORY ${target}
               APPEND PROPERTY COMPILE_OPTIONS ${KX7_SFX_HEADER_OPT})

  target_link_options(${target} PRIVATE ${KX7_MUSL_LINK_FIRST})
  # Behind the objects: the libraries, then the closing start files.
  target_link_libraries(${target} PRIVATE ${library_archives} ${KX7_MUSL_LINK_LAST})
  kx7_report_size(${target})
endfunction()

function(kx7_sfx_image target main)
  kx7_find_musl()
  set(KX7_MUSL_WORKS FALSE)
  if(KX7_MUSL_LIBDIR AND NOT KX7_SANITIZE)
    kx7_probe_musl()
  endif()
  if(KX7_SANITIZE)
    message(STATUS "kx7: ${target} linked dynamically against glibc (sanitizers)")
    kx7_sfx_glibc(${target} ${main} FALSE)
  elseif(KX7_MUSL_WORKS)
    message(STATUS "kx7: ${target} built against musl in ${KX7_MUSL_LIBDIR}")
    kx7_sfx_musl(${target} ${main})
  elseif(NOT KX7_MUSL)
    message(STATUS "kx7: ${target} is a static glibc program (KX7_MUSL=OFF)")
    kx7_sfx_glibc(${target} ${main} TRUE)
  elseif(KX7_MUSL_LIBDIR)
    message(STATUS "kx7: ${target} is a static glibc program (the musl build does not work here)")
    kx7_sfx_glibc(${target} ${main} TRUE)
  else()
    message(STATUS "kx7: musl not found (Debian: apt-get install musl-tools musl-dev); "
                   "${target} is a static glibc program, several hundred KB")
    kx7_sfx_glibc(${target} ${main} TRUE)
  endif()
endfunction()
