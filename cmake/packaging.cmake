# What is installed, and the package CPack makes of it: a zip for Windows
# users, a .deb for Debian's, each with a SHA-256 checksum file beside it.
include(GNUInstallDirs)
set(CPACK_PACKAGE_NAME winuptime)
set(CPACK_PACKAGE_VENDOR "winuptime developers")
set(CPACK_PACKAGE_CONTACT "winuptime developers <winuptime@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Shows how long the system has been running, then waits for a key")
set(CPACK_PACKAGE_DESCRIPTION
    "winuptime writes one line of Korean text with the time since the system
was started, in hours, minutes and seconds, and then waits until a key is
pressed at the terminal, so that a window opened only to run it stays open
long enough to read. It is the Linux build of a tool for Windows; the line
is written in UTF-8.")
# "NAME.sha256", which `sha256sum -c` reads.
set(CPACK_PACKAGE_CHECKSUM SHA256)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS res/README.txt LICENSE doc/changelog)

# What cpack checks and sets before it makes a package: the tools that make
# it whole, and the time of the release for every file in it.
configure_file(cmake/cpack-project.cmake.in cpack-project.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack-project.cmake)

if(WIN32)
  # Text as Windows tools read it: CR LF lines, and the README, which holds
  # Korean, in UTF-8 with a byte-order mark, so that Notepad takes it for
  # UTF-8 on every Windows from 2000 on instead of guessing a code page.
  string(ASCII 239 187 191 byte_order_mark)
  foreach(text LICENSE res/README.txt)
    file(READ ${text} contents)
    string(REPLACE "\n" "\r\n" contents "${contents}")
    get_filename_component(name ${text} NAME_WE)
    if(name STREQUAL "README")
      string(PREPEND contents "${byte_order_mark}")
    endif()
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}.txt "${contents}")
  endforeach()

  install(TARGETS winuptime RUNTIME DESTINATION .)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
          DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  # Not CPACK_STRIP_FILES: the build strips winuptime.exe already, and a
  # second strip would write the time stamp that the build leaves out. The
  # zip holds the very file that was built and tested.
else()
  configure_file(doc/winuptime.1.in winuptime.1 @ONLY)
  # Debian's copyright format: the licence text after the copyright notice,
  # each line indented by one space and an empty line written as " .".
  string(FIND "${license}" "Permission is hereby granted" expat_start)
  string(SUBSTRING "${license}" ${expat_start} -1 expat_license_text)
  string(STRIP "${expat_license_text}" expat_license_text)
  string(REPLACE "\n\n" "\n.\n" expat_license_text "${expat_license_text}")
  string(REPLACE "\n" "\n " expat_license_text " ${expat_license_text}")
  configure_file(doc/copyright.in copyright @ONLY)

  # Compressed as Debian's policy asks, with -n so that no name or time goes
  # in and every build gives the same bytes.
  set(compressed "")
  foreach(page ${CMAKE_CURRENT_BINARY_DIR}/winuptime.1 ${CMAKE_CURRENT_SOURCE_DIR}/doc/changelog)
    get_filename_component(name ${page} NAME)
    add_custom_command(OUTPUT ${name}.gz
                       COMMAND sh -c "gzip -9n <\"$0\" >\"$1\"" ${page} ${name}.gz
                       DEPENDS ${page} VERBATIM)
    list(APPEND compressed ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  endforeach()
  add_custom_target(compressed_documents ALL DEPENDS ${compressed})

  install(TARGETS winuptime RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/winuptime.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The native program is built with its symbols; the package has none, and,
  # as Debian's own packaging strips it, no .comment section either (the
  # compiler's name and version, which nothing at run time reads).
  set(CPACK_STRIP_FILES ON)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/winuptime\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")
  # Dependencies as dpkg-shlibdeps finds them for the program's libraries,
  # and the terminfo library, which the key wait loads only when it begins
  # and which dpkg-shlibdeps therefore can't see.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS libtinfo6)
endif()
include(CPack)
