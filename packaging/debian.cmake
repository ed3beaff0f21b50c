# The Debian package: the release build with Debian's build flags, the
# stripped program in /usr/bin, the manual page compressed, and the
# copyright and changelog files Debian asks for, made by CPack's DEB
# generator (cmake --preset package, then cpack -G DEB in build/package).
find_program(GOULD2PPM_DPKG_BUILDFLAGS dpkg-buildflags)
find_program(GOULD2PPM_GZIP gzip)
if(NOT GOULD2PPM_DPKG_BUILDFLAGS OR NOT GOULD2PPM_GZIP)
  message(FATAL_ERROR "the Debian package needs dpkg-dev and gzip (apt-get install dpkg-dev)")
endif()

# Debian's build flags with all of its hardening (bindnow and PIE included).
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${GOULD2PPM_DPKG_BUILDFLAGS} --get ${kind}
                  OUTPUT_VARIABLE flags_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE)
endforeach()
string(APPEND CMAKE_CXX_FLAGS " ${flags_CPPFLAGS} ${flags_CXXFLAGS}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${flags_LDFLAGS}")

# The project has no mail address of its own yet: .invalid says so, rather
# than naming somebody else's domain.
set(GOULD2PPM_MAINTAINER "The gould2ppm developers <developers@gould2ppm.invalid>")
set(debian_dir ${CMAKE_CURRENT_BINARY_DIR}/debian)

# The copyright file in Debian's machine-readable form, from the license:
# the holder from its copyright line, and its text with each line indented
# and each empty line a lone dot.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE license)
string(REGEX MATCH "Copyright (\\(c\\) )?([^\n]*)" copyright_line "${license}")
set(GOULD2PPM_COPYRIGHT_HOLDER "${CMAKE_MATCH_2}")
string(REGEX REPLACE "^.*Copyright [^\n]*\n\n*" "" text "${license}")
string(STRIP "${text}" text)
string(REGEX REPLACE "\n\n" "\n.\n" text "${text}")
string(REGEX REPLACE "\n" "\n " text "${text}")
set(GOULD2PPM_LICENSE_TEXT " ${text}")
configure_file(packaging/debian/copyright.in ${debian_dir}/copyright @ONLY)
configure_file(packaging/debian/changelog.in ${debian_dir}/changelog @ONLY)

# Compressed as Debian wants them: the most, with no name or time stamp.
set(GOULD2PPM_GUIDES archive building performance windows)
set(guide_pairs)
foreach(guide ${GOULD2PPM_GUIDES})
  list(APPEND guide_pairs "${CMAKE_CURRENT_SOURCE_DIR}/docs/${guide}.md|${guide}.md.gz")
endforeach()
gould2ppm_installed_readme(${debian_dir}/README.md .gz)
foreach(pair "${debian_dir}/changelog|changelog.Debian.gz" "${GOULD2PPM_MAN_PAGE}|gould2ppm.1.gz"
        "${debian_dir}/README.md|README.md.gz"
        "${CMAKE_CURRENT_SOURCE_DIR}/docs/gould-format.md|gould-format.md.gz" ${guide_pairs})
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  execute_process(COMMAND ${GOULD2PPM_GZIP} -9 -n -c ${from} OUTPUT_FILE ${debian_dir}/${to}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot compress ${from}")
  endif()
endforeach()

install(TARGETS gould2ppm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${debian_dir}/gould2ppm.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${debian_dir}/copyright ${debian_dir}/changelog.Debian.gz ${debian_dir}/README.md.gz
        ${debian_dir}/gould-format.md.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/gould2ppm)
foreach(guide ${GOULD2PPM_GUIDES})
  install(FILES ${debian_dir}/${guide}.md.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/gould2ppm/docs)
endforeach()
install(FILES docs/sample.png DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/gould2ppm/docs)
# Where Debian's bash-completion looks for a command's completion.
install(FILES packaging/bash-completion/gould2ppm DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)

# As Debian's own strip leaves a program: without the compiler's .comment
# and the .note section, on top of what CPack's strip takes away.
add_custom_command(TARGET gould2ppm POST_BUILD
  COMMAND ${CMAKE_STRIP} --remove-section=.comment --remove-section=.note $<TARGET_FILE:gould2ppm>)
install(FILES packaging/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME gould2ppm)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME gould2ppm)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # gould2ppm_<version>-1_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${GOULD2PPM_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON) # Depends from dpkg-shlibdeps
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "convert Gould scanner image files to PPM or PNG images
gould2ppm reads an image file written by a Gould scanner, from a named file
or from standard input, and writes it as a PNG image, gray where the scan
is gray, or as a PPM (portable pixmap) image, to standard output or to a
file, so that it stands in pipelines with other image tools. With --batch
it converts a whole archive in one run, each file into an image of its
own; --info tells what each file holds. Every pixel is converted exactly.
A damaged or truncated file is reported by its name with a failure status,
never passed off as a good image, and an output file is replaced only once
its image is whole.")
