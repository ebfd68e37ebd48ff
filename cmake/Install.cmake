# Installing the tool and packaging it for Debian.
#
# The programs find lua/luac32.exe beside their own executable (the real file, with
# symbolic links resolved), so the tool folder is installed as it is built:
#
#   <prefix>/libexec/wendle/wendle-decompiler, wdl2lua, lua2wdl, lua/luac32.exe
#   <prefix>/bin/wendle-decompiler, wdl2lua, lua2wdl   relative links into the tool folder
#
# beside the desktop entry, the MIME type of Lua 3.2 chunks, the icon and the manual pages.
include(GNUInstallDirs)

set(WENDLE_INSTALL_TOOLDIR "${CMAKE_INSTALL_LIBEXECDIR}/wendle" CACHE STRING
    "Installed tool folder, relative to the install prefix")
set(WENDLE_DIST_DIR "${PROJECT_SOURCE_DIR}/dist")
set(wendle_programs wendle-decompiler wdl2lua lua2wdl)

install(TARGETS ${wendle_programs} RUNTIME DESTINATION "${WENDLE_INSTALL_TOOLDIR}")
install(TARGETS luac32 RUNTIME DESTINATION "${WENDLE_INSTALL_TOOLDIR}/lua")

# The links are relative, so the tree works wherever it is unpacked (a package root, DESTDIR).
file(RELATIVE_PATH wendle_link_target "/prefix/${CMAKE_INSTALL_BINDIR}"
     "/prefix/${WENDLE_INSTALL_TOOLDIR}")
set(wendle_links "${CMAKE_BINARY_DIR}/install-links")
file(MAKE_DIRECTORY "${wendle_links}")
foreach(program IN LISTS wendle_programs)
  file(CREATE_LINK "${wendle_link_target}/${program}" "${wendle_links}/${program}" SYMBOLIC)
  install(FILES "${wendle_links}/${program}" DESTINATION "${CMAKE_INSTALL_BINDIR}")
endforeach()

install(FILES "${WENDLE_DIST_DIR}/wendle-decompiler.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${WENDLE_DIST_DIR}/wendle-decompiler-mime.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/mime/packages" RENAME wendle-decompiler.xml)
install(FILES "${WENDLE_DIST_DIR}/wendle-decompiler.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

# The manual pages are made from the built programs' --help and --version, with a page
# of descriptions for each (dist/man/NAME.h2m), so they follow the options as they change.
# They are compressed as Debian keeps them; gzip -n leaves no time stamp in the file.
find_program(WENDLE_HELP2MAN help2man)
find_program(WENDLE_GZIP gzip)
set(WENDLE_MAN_DIR "${CMAKE_BINARY_DIR}/man")
if(WENDLE_HELP2MAN AND WENDLE_GZIP)
  set(wendle_pages)
  foreach(program IN LISTS wendle_programs)
    set(page "${WENDLE_MAN_DIR}/${program}.1")
    set(include "${WENDLE_DIST_DIR}/man/${program}.h2m")
    # A sanitizer build's programs run here too; the window answers --help with no display.
    add_custom_command(OUTPUT "${page}" "${page}.gz"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${WENDLE_MAN_DIR}"
      COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C.UTF-8 ASAN_OPTIONS=detect_leaks=0
              "${WENDLE_HELP2MAN}" --no-info --include "${include}" --output "${page}"
              "$<TARGET_FILE:${program}>"
      COMMAND "${WENDLE_GZIP}" -9 -n -k -f "${page}"
      DEPENDS ${program} "${include}"
      COMMENT "Writing the manual page of ${program}"
      VERBATIM)
    list(APPEND wendle_pages "${page}.gz")
  endforeach()
  add_custom_target(manpages ALL DEPENDS ${wendle_pages})
  install(FILES ${wendle_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
else()
  message(WARNING "help2man or gzip not found: the manual pages are not made or installed "
                  "(scripts/deps run installs help2man)")
endif()

# A Debian package's own documents: the copyright and, for a package made here (a native
# one), changelog.gz.
set(wendle_docdir "${CMAKE_INSTALL_DATADIR}/doc/wendle-decompiler")
configure_file("${WENDLE_DIST_DIR}/changelog.in" "${CMAKE_BINARY_DIR}/dist/changelog" @ONLY)
if(WENDLE_GZIP)
  add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/dist/changelog.gz"
    COMMAND "${WENDLE_GZIP}" -9 -n -k -f "${CMAKE_BINARY_DIR}/dist/changelog"
    DEPENDS "${CMAKE_BINARY_DIR}/dist/changelog"
    VERBATIM)
  add_custom_target(changelog ALL DEPENDS "${CMAKE_BINARY_DIR}/dist/changelog.gz")
  install(FILES "${CMAKE_BINARY_DIR}/dist/changelog.gz" DESTINATION "${wendle_docdir}")
endif()
install(FILES "${WENDLE_DIST_DIR}/copyright" DESTINATION "${wendle_docdir}")

# The Debian package (cpack -G DEB in a build configured with CMAKE_INSTALL_PREFIX=/usr;
# scripts/package does it all). The dependencies come from dpkg-shlibdeps, which reads the
# libraries the programs link (Qt 6, the C and C++ runtimes); the Qt platform plugins are a
# package of their own, which the window cannot open without.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wendle-decompiler)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Wendle team")
set(CPACK_PACKAGE_CONTACT "The Wendle team <wendle@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "decompiler and compiler for Lua 3.2 chunks (.wdl)")
# The synopsis above, then this text; CPack indents each line for the control file.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Gorsk - Wendle Decompiler turns compiled Lua 3.2 chunks back into Lua source:
every function, local, call, method, upvalue, control structure, table and
operator. It comes as a window (wendle-decompiler), which the desktop offers
for .wdl files, and as the command-line converter wdl2lua. lua2wdl compiles
the sources back into chunks, byte for byte as the Lua 3.2 compiler does.")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
include(CPack)
