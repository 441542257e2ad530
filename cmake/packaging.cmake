# Installing kx7: the program, its man pages and shell completion, under the
# GNU folder names (make install PREFIX=... DESTDIR=...), and the same files
# as a Debian package (make package). The self-extractor is not installed on
# its own: kx7 carries its image.
include(GNUInstallDirs)

install(TARGETS kx7 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/completions/kx7.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kx7)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/tools/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        RENAME kx7-tool.md)
# Where Debian looks for a package's licence.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

# The man pages are made from the programs' own --help by help2man
# (scripts/help-for-man.sh feeds it), with the sections --help does not
# hold from man/NAME.h2m; so an option is described once, in its --help.
option(KX7_MAN "Make and install the man pages (needs help2man)" ON)
find_program(KX7_HELP2MAN help2man)
if(KX7_MAN AND NOT KX7_HELP2MAN)
  message(WARNING "kx7: help2man not found (Debian: help2man); no man pages")
endif()

# kx7_man_page(<page> <program target> <one-line description> [ENV...]):
# makes man/<page>.1.gz in the build tree and installs it in section 1.
function(kx7_man_page page program description)
  set(dir ${PROJECT_BINARY_DIR}/man)
  set(include ${PROJECT_SOURCE_DIR}/man/${page}.h2m)
  set(script ${PROJECT_SOURCE_DIR}/scripts/help-for-man.sh)
  add_custom_command(OUTPUT ${dir}/${page}.1 ${dir}/${page}.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E env KX7_HELP_PROGRAM=$<TARGET_FILE:${program}> ${ARGN}
            ${KX7_HELP2MAN} --no-info --section=1 --name=${description}
            --include=${include} --output=${dir}/${page}.1 ${script}
    COMMAND sh -c "gzip -9n < \"$1\" > \"$1.gz\"" sh ${dir}/${page}.1
    DEPENDS ${program} ${include} ${script}
    VERBATIM)
  add_custom_target(${page}_man ALL DEPENDS ${dir}/${page}.1.gz)
  install(FILES ${dir}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

if(KX7_MAN AND KX7_HELP2MAN AND NOT KX7_SANITIZE)
  kx7_man_page(kx7 kx7 "build, list, test and extract self-extracting archives"
               KX7_HELP_COMMANDS=1)
  kx7_man_page(kx7sfx kx7sfx "the program in every kx7 archive: its command line and options"
               KX7_HELP_NAME=kx7sfx KX7_HELP_ARGV0=ARCHIVE)
endif()

# make package: a Debian package of the same files, installed under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kx7)
set(CPACK_PACKAGE_VENDOR "kx7 developers")
set(CPACK_PACKAGE_CONTACT "kx7 developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-extracting archives for Linux")
# Lines of at most 80 columns, as Debian's control files want them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "kx7 packs files into an archive that is a program: run, it shows its"
       "banner, asks where to put the files, and extracts and verifies them."
       "kx7 also lists, tests, inspects and extracts such archives without"
       "running them.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
