# Makes the package of the build in BUILD_DIR with CPack into WORK_DIR,
# checks it against the checksum file beside it, opens it, checks what it
# holds, and runs the program from it with no terminal, so that it writes
# its line and ends. KIND is "deb" or "zip"; VERSION is the project's;
# CPACK_COMMAND is the cpack of the CMake that configured the build.
# For "deb", LINTIAN checks the package as Debian's policy asks. For "zip",
# PROGRAM is the winuptime.exe that was built and tested, which the zip must
# hold byte for byte, and WINE runs it, with the environment the test sets.
cmake_policy(VERSION 3.25)
foreach(variable BUILD_DIR WORK_DIR KIND VERSION CPACK_COMMAND)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/root")
execute_process(COMMAND ${CPACK_COMMAND} -B ${WORK_DIR} WORKING_DIRECTORY ${BUILD_DIR}
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cpack failed")
endif()

# The one package file CPack made whose name matches `pattern`.
function(find_package_file pattern result)
  file(GLOB found "${WORK_DIR}/${pattern}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one ${pattern}, found [${found}]")
  endif()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

# What `sha256sum -c` says of the checksum file CPack wrote beside it.
function(check_checksum package)
  get_filename_component(name ${package} NAME)
  execute_process(COMMAND sha256sum -c ${name}.sha256 WORKING_DIRECTORY ${WORK_DIR}
                  OUTPUT_VARIABLE verdict RESULT_VARIABLE failed)
  if(failed OR NOT verdict STREQUAL "${name}: OK\n")
    message(FATAL_ERROR "checksum of ${name}: ${verdict}")
  endif()
endfunction()

function(expect_same_list actual expected what)
  list(SORT actual)
  list(SORT expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}: [${actual}], expected [${expected}]")
  endif()
endfunction()

if(KIND STREQUAL "deb")
  if(NOT LINTIAN)
    message(FATAL_ERROR "LINTIAN is not set")
  endif()
  find_package_file("winuptime_${VERSION}_*.deb" package)
  check_checksum(${package})
  execute_process(COMMAND dpkg-deb --field ${package} Package Version Depends
                  OUTPUT_VARIABLE fields COMMAND_ERROR_IS_FATAL ANY)
  if(NOT fields MATCHES "Package: winuptime\nVersion: ${VERSION}\n"
     OR NOT fields MATCHES "Depends: [^\n]*libc6 \\(>= "
     OR NOT fields MATCHES "Depends: [^\n]*libtinfo6")
    message(FATAL_ERROR "control fields: ${fields}")
  endif()
  execute_process(COMMAND dpkg-deb --contents ${package}
                  OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[^ \n]+[^/\n]\n" files "${listing}")
  string(REPLACE "\n" "" files "${files}")
  expect_same_list("${files}"
    "./usr/bin/winuptime;./usr/share/man/man1/winuptime.1.gz;./usr/share/doc/winuptime/copyright;./usr/share/doc/winuptime/changelog.gz"
    "files")
  # Every tag lintian knows, down to the pedantic and the experimental, but
  # one: hardening-no-bindnow, declined for what binding every symbol at
  # start-up costs (see the README).
  execute_process(COMMAND ${LINTIAN} --pedantic -I -E ${package}
                  OUTPUT_VARIABLE tags ERROR_VARIABLE lintian_messages RESULT_VARIABLE failed)
  string(REGEX REPLACE "[^\n]*: winuptime: hardening-no-bindnow [^\n]*\n" "" other_tags "${tags}")
  if(failed OR NOT other_tags STREQUAL "")
    message(FATAL_ERROR "lintian:\n${tags}${lintian_messages}")
  endif()
  execute_process(COMMAND dpkg-deb --extract ${package} ${WORK_DIR}/root COMMAND_ERROR_IS_FATAL ANY)
  set(doc ${WORK_DIR}/root/usr/share/doc/winuptime)
  execute_process(COMMAND gzip -dc ${doc}/changelog.gz OUTPUT_VARIABLE changelog
                  COMMAND_ERROR_IS_FATAL ANY)
  if(NOT changelog MATCHES "^winuptime \\(${VERSION}\\) ")
    message(FATAL_ERROR "the changelog's latest entry is not ${VERSION}")
  endif()
  file(READ ${doc}/copyright copyright)
  if(NOT copyright MATCHES "\nLicense: Expat\n Permission is hereby granted")
    message(FATAL_ERROR "the copyright file does not hold the licence: ${copyright}")
  endif()
  set(run setsid --wait ${WORK_DIR}/root/usr/bin/winuptime)
  # "윈도우 사용시간 : " in UTF-8, any numbers, "초" and a line feed.
  set(line "^ec9c88eb8f84ec9ab020ec82acec9aa9ec8b9ceab084203a20.*ecb4880a$")
elseif(KIND STREQUAL "zip")
  if(NOT PROGRAM)
    message(FATAL_ERROR "PROGRAM is not set")
  endif()
  find_package_file("winuptime-${VERSION}-win32.zip" package)
  check_checksum(${package})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${package}
                  OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" files "${listing}")
  list(REMOVE_ITEM files "")
  expect_same_list("${files}" "LICENSE.txt;README.txt;winuptime.exe" "files")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${package}
                  WORKING_DIRECTORY ${WORK_DIR}/root COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${PROGRAM} ${WORK_DIR}/root/winuptime.exe
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "the zip's winuptime.exe is not ${PROGRAM}")
  endif()
  # Text as Notepad reads it: CR LF lines, and the README in UTF-8 after a
  # byte-order mark. Read as bytes, since a text read drops the CRs, one
  # "hh " for each, so that a match can only start at a byte.
  foreach(text README.txt LICENSE.txt)
    file(READ ${WORK_DIR}/root/${text} contents HEX)
    string(REGEX REPLACE "(..)" "\\1 " bytes "${contents}")
    string(REPLACE "0d 0a " "" bare "${bytes}")
    string(FIND "${bare}" "0a " lone_line_feed)
    if(NOT lone_line_feed EQUAL -1 OR NOT bytes MATCHES "0d 0a $")
      message(FATAL_ERROR "${text} does not have CR LF lines")
    endif()
    if(text STREQUAL "README.txt" AND NOT bytes MATCHES "^ef bb bf ")
      message(FATAL_ERROR "README.txt does not begin with a UTF-8 byte-order mark")
    endif()
  endforeach()
  file(READ ${WORK_DIR}/root/README.txt readme)
  # The sample line, in UTF-8, and what the reader needs to know.
  foreach(phrase "윈도우 사용시간 : " "code page 949" "Fast Startup" "double-click" "press a key" "LICENSE.txt")
    string(FIND "${readme}" "${phrase}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "README.txt does not say \"${phrase}\"")
    endif()
  endforeach()
  file(READ ${WORK_DIR}/root/LICENSE.txt license)
  if(NOT license MATCHES "^MIT License\n\nCopyright \\(c\\) ")
    message(FATAL_ERROR "LICENSE.txt is not the MIT License: ${license}")
  endif()
  set(run setsid --wait ${WINE} ${WORK_DIR}/root/winuptime.exe)
  # The same in code page 949, ending in CR LF.
  set(line "^c0a9b5b5bfec20bbe7bfebbdc3b0a3203a20.*c3ca0d0a$")
else()
  message(FATAL_ERROR "KIND must be deb or zip")
endif()

execute_process(COMMAND ${run} INPUT_FILE /dev/null OUTPUT_FILE ${WORK_DIR}/line
                ERROR_QUIET RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the packaged program ended with ${status}")
endif()
file(READ ${WORK_DIR}/line written HEX)
if(NOT written MATCHES "${line}")
  message(FATAL_ERROR "not the line: ${written}")
endif()
message(STATUS "${package}: contents and program as expected")
