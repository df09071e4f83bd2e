# Installation and the Debian package: the programs named in packaging/programs in bin/ (each
# installed by its own CMakeLists.txt), their manual pages compressed in share/man/man1, and in
# share/doc/marklet-kit the README, the log format, the licence as a machine-readable copyright
# file and the compressed changelog, as Debian's policy asks; the bash and zsh completion.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/programs KIT_PROGRAMS REGEX "^[^#]")

find_program(KIT_GZIP gzip)
set(packaged ${CMAKE_BINARY_DIR}/packaged)
set(compressed "")
# gzip -9n: the best compression, and no name or time stamp, so a rebuild gives the same bytes.
function(kit_compress source target)
  add_custom_command(OUTPUT ${target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${packaged}
    COMMAND ${KIT_GZIP} -9n -c ${source} > ${target}
    DEPENDS ${source}
    VERBATIM)
endfunction()

if(KIT_GZIP)
  foreach(program IN LISTS KIT_PROGRAMS)
    kit_compress(${CMAKE_SOURCE_DIR}/man/${program}.1 ${packaged}/${program}.1.gz)
    install(FILES ${packaged}/${program}.1.gz DESTINATION share/man/man1)
    list(APPEND compressed ${packaged}/${program}.1.gz)
  endforeach()
  kit_compress(${CMAKE_SOURCE_DIR}/packaging/changelog ${packaged}/changelog.gz)
  install(FILES ${packaged}/changelog.gz DESTINATION share/doc/marklet-kit)
  list(APPEND compressed ${packaged}/changelog.gz)
  add_custom_target(compressed_docs ALL DEPENDS ${compressed})
else()
  # Without gzip the pages go in as they are; only the package check needs them compressed.
  foreach(program IN LISTS KIT_PROGRAMS)
    install(FILES man/${program}.1 DESTINATION share/man/man1)
  endforeach()
endif()

# The copyright file in Debian's machine-readable format, its licence text taken from LICENSE:
# each line indented by one blank, an empty line written as " .".
file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence_text)
# Past the title and the copyright line, which the header gives.
string(REGEX REPLACE "^[^\n]*\n\n[^\n]*\n\n" "" licence_text "${licence_text}")
string(REGEX REPLACE "\n+$" "" licence_text "${licence_text}")
string(REPLACE "\n" "\n " licence_text " ${licence_text}")
string(REPLACE "\n \n" "\n .\n" licence_text "${licence_text}")
file(WRITE ${packaged}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: marklet-kit

Files: *
Copyright: 2026 Marklet kit maintainers
License: BSD-2-clause
${licence_text}
")
install(FILES ${packaged}/copyright README.md docs/FORMAT.md DESTINATION share/doc/marklet-kit)

# Completion for bash (where bash-completion loads a command's file by its name: fennix's
# serves fennixcd too) and for zsh (whose files name their commands in their first line).
install(FILES completion/bash/tallyset completion/bash/marklet completion/bash/fennix
        DESTINATION share/bash-completion/completions)
install(FILES completion/bash/fennix DESTINATION share/bash-completion/completions
        RENAME fennixcd)
install(FILES completion/zsh/_tallyset completion/zsh/_marklet completion/zsh/_fennix
        DESTINATION share/zsh/vendor-completions)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME marklet-kit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Marklet kit maintainers")
# The synopsis within 80 characters, the description's lines within 80 too.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "activity-log kit: shared logs written, translated and checked")
set(CPACK_PACKAGE_DESCRIPTION
    "marklet appends one entry (date, time, node address, login name, message)\n\
to a binary log that many stations may share; fennix writes the log as a\n\
fixed-column text report and fennixcd as a comma-delimited file; tallyset\n\
checks, shows, follows and rotates a log. The log format is that of the\n\
original DOS programs.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Marklet kit maintainers <marklet-kit@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# tallyset ship --tls loads GnuTLS when it is asked for TLS, which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgnutls30")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
