# Shows that cpack refuses to make the package of the build in BUILD_DIR
# without a tool that makes it whole: with each of TOOLS (separated by ':')
# in turn left out of a PATH that holds every other program of this one,
# cpack must fail, name the tool and the set of packages that installs it,
# and make no package; with none left out, it must make one. WORK_DIR
# holds the PATHs and what cpack makes; CPACK_COMMAND is the cpack of the
# CMake that configured the build.
cmake_policy(VERSION 3.25)
foreach(variable BUILD_DIR WORK_DIR CPACK_COMMAND TOOLS)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")

# A folder of links to every program on this PATH but `left_out`, the
# first of each name as the PATH finds it.
function(make_path_without left_out result)
  set(folder "${WORK_DIR}/path-without-${left_out}")
  file(MAKE_DIRECTORY "${folder}")
  execute_process(COMMAND sh -c [[
    folder=$1 left_out=$2
    IFS=:
    for path_folder in $PATH; do
      for program in "$path_folder"/*; do
        name=${program##*/}
        [ -x "$program" ] && [ ! -d "$program" ] && [ "$name" != "$left_out" ] &&
          [ ! -e "$folder/$name" ] && ln -s "$program" "$folder/$name"
      done
    done
    exit 0]] sh "${folder}" "${left_out}"
    COMMAND_ERROR_IS_FATAL ANY)
  set(${result} "${folder}" PARENT_SCOPE)
endfunction()

# cpack with only that PATH, and no SOURCE_DATE_EPOCH to stand in for the
# changelog's date.
function(package_without left_out failed_result said_result packages_result)
  make_path_without("${left_out}" folder)
  set(out "${WORK_DIR}/packages-without-${left_out}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=SOURCE_DATE_EPOCH "PATH=${folder}"
                          ${CPACK_COMMAND} -B "${out}"
                  WORKING_DIRECTORY "${BUILD_DIR}" RESULT_VARIABLE failed
                  OUTPUT_VARIABLE said ERROR_VARIABLE said)
  file(GLOB packages "${out}/*.deb" "${out}/*.zip")
  set(${failed_result} "${failed}" PARENT_SCOPE)
  set(${said_result} "${said}" PARENT_SCOPE)
  set(${packages_result} "${packages}" PARENT_SCOPE)
endfunction()

package_without(nothing failed said packages)
if(failed OR NOT packages)
  message(FATAL_ERROR "with every tool on PATH, cpack made no package:\n${said}")
endif()

string(REPLACE ":" ";" tools "${TOOLS}")
foreach(tool IN LISTS tools)
  package_without("${tool}" failed said packages)
  string(REGEX REPLACE "[ \n]+" " " said_in_one_line "${said}")
  if(NOT failed OR packages)
    message(FATAL_ERROR "without ${tool}, cpack still made [${packages}]:\n${said}")
  endif()
  if(NOT said_in_one_line MATCHES "${tool} .*tools/install-dependencies\\.sh package")
    message(FATAL_ERROR "without ${tool}, cpack did not say what is missing:\n${said}")
  endif()
endforeach()
