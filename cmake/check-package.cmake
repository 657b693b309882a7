# Makes the package of the build in BUILD_DIR with CPack into WORK_DIR,
# opens it, checks what it holds, and runs the program from it with no
# terminal, so that it writes its line and ends. KIND is "deb" or "zip";
# for "zip", WINE runs the program, with the environment the test sets.
foreach(variable BUILD_DIR WORK_DIR KIND)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/root")
execute_process(COMMAND cpack -B ${WORK_DIR} WORKING_DIRECTORY ${BUILD_DIR}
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

function(expect_same_list actual expected what)
  list(SORT actual)
  list(SORT expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}: [${actual}], expected [${expected}]")
  endif()
endfunction()

if(KIND STREQUAL "deb")
  find_package_file("winuptime_*_*.deb" package)
  execute_process(COMMAND dpkg-deb --field ${package} Package Depends
                  OUTPUT_VARIABLE fields COMMAND_ERROR_IS_FATAL ANY)
  if(NOT fields MATCHES "Package: winuptime\n" OR NOT fields MATCHES "Depends: libc6 \\(>= ")
    message(FATAL_ERROR "control fields: ${fields}")
  endif()
  execute_process(COMMAND dpkg-deb --contents ${package}
                  OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[^ \n]+[^/\n]\n" files "${listing}")
  string(REPLACE "\n" "" files "${files}")
  expect_same_list("${files}" "./usr/bin/winuptime;./usr/share/man/man1/winuptime.1" "files")
  execute_process(COMMAND dpkg-deb --extract ${package} ${WORK_DIR}/root COMMAND_ERROR_IS_FATAL ANY)
  set(run setsid --wait ${WORK_DIR}/root/usr/bin/winuptime)
  # "윈도우 사용시간 : " in UTF-8, any numbers, "초" and a line feed.
  set(line "^ec9c88eb8f84ec9ab020ec82acec9aa9ec8b9ceab084203a20.*ecb4880a$")
elseif(KIND STREQUAL "zip")
  find_package_file("winuptime-*-win32.zip" package)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${package}
                  OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" files "${listing}")
  list(REMOVE_ITEM files "")
  expect_same_list("${files}" "README.txt;winuptime.exe" "files")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${package}
                  WORKING_DIRECTORY ${WORK_DIR}/root COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${WORK_DIR}/root/README.txt readme)
  foreach(phrase "code page 949" "double-click" "press a key")
    string(FIND "${readme}" "${phrase}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "README.txt does not say \"${phrase}\"")
    endif()
  endforeach()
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
