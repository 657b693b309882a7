# Shows that cpack refuses to make the package of the build in BUILD_DIR
# without a tool that makes it whole: with each of TOOLS (separated by ':')
# in turn left out of a PATH that holds every other program of this one, or
# there only as a file that can be read but not run, cpack must fail, name
# the tool and the set of packages that installs it, and make no package;
# with none left out, it must make one. A SOURCE_DATE_EPOCH that is set but
# empty is as unset, and one that is no number is refused. WORK_DIR holds
# the PATHs and what cpack makes; CPACK_COMMAND is the cpack of the CMake
# that configured the build.
cmake_policy(VERSION 3.25)
foreach(variable BUILD_DIR WORK_DIR CPACK_COMMAND TOOLS)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")

# A folder of links to every program on this PATH but `left_out`, the
# first of each name as the PATH finds it. With `how` "unrunnable",
# `left_out` is there as a copy that can be read but not run.
function(make_path_without left_out how result)
  set(folder "${WORK_DIR}/path-without-${left_out}-${how}")
  file(MAKE_DIRECTORY "${folder}")
  execute_process(COMMAND sh -c [[
    folder=$1 left_out=$2 how=$3
    IFS=:
    for path_folder in $PATH; do
      for program in "$path_folder"/*; do
        name=${program##*/}
        [ -x "$program" ] && [ ! -d "$program" ] && [ ! -e "$folder/$name" ] || continue
        if [ "$name" != "$left_out" ]; then
          ln -s "$program" "$folder/$name"
        elif [ "$how" = unrunnable ]; then
          cp "$program" "$folder/$name" && chmod 644 "$folder/$name"
        fi
      done
    done
    exit 0]] sh "${folder}" "${left_out}" "${how}"
    COMMAND_ERROR_IS_FATAL ANY)
  set(${result} "${folder}" PARENT_SCOPE)
endfunction()

# cpack with only that PATH and the SOURCE_DATE_EPOCH given ("unset" for
# none, which leaves the changelog's date).
function(package_without left_out how epoch failed_result said_result packages_result)
  make_path_without("${left_out}" "${how}" folder)
  set(out "${WORK_DIR}/packages-without-${left_out}-${how}-${epoch}")
  if(epoch STREQUAL "unset")
    set(epoch_setting --unset=SOURCE_DATE_EPOCH)
  else()
    set(epoch_setting "SOURCE_DATE_EPOCH=${epoch}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${epoch_setting} "PATH=${folder}"
                          ${CPACK_COMMAND} -B "${out}"
                  WORKING_DIRECTORY "${BUILD_DIR}" RESULT_VARIABLE failed
                  OUTPUT_VARIABLE said ERROR_VARIABLE said)
  file(GLOB packages "${out}/*.deb" "${out}/*.zip")
  set(${failed_result} "${failed}" PARENT_SCOPE)
  set(${said_result} "${said}" PARENT_SCOPE)
  set(${packages_result} "${packages}" PARENT_SCOPE)
endfunction()

package_without(nothing absent unset failed said packages)
if(failed OR NOT packages)
  message(FATAL_ERROR "with every tool on PATH, cpack made no package:\n${said}")
endif()
set(dated_by_the_changelog "${packages}")

string(REPLACE ":" ";" tools "${TOOLS}")
foreach(tool IN LISTS tools)
  foreach(how absent unrunnable)
    package_without("${tool}" ${how} unset failed said packages)
    string(REGEX REPLACE "[ \n]+" " " said_in_one_line "${said}")
    if(NOT failed OR packages)
      message(FATAL_ERROR "with ${tool} ${how}, cpack still made [${packages}]:\n${said}")
    endif()
    if(NOT said_in_one_line MATCHES "${tool} .*tools/install-dependencies\\.sh package")
      message(FATAL_ERROR "with ${tool} ${how}, cpack did not say what is missing:\n${said}")
    endif()
  endforeach()
endforeach()

# An empty SOURCE_DATE_EPOCH dates the package as an unset one does.
package_without(nothing absent "" failed said packages)
if(failed OR NOT packages)
  message(FATAL_ERROR "with SOURCE_DATE_EPOCH empty, cpack made no package:\n${said}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${dated_by_the_changelog} ${packages}
                RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "with SOURCE_DATE_EPOCH empty, the package is not dated by the changelog")
endif()

package_without(nothing absent yesterday failed said packages)
if(NOT failed OR packages OR NOT said MATCHES "SOURCE_DATE_EPOCH is 'yesterday'")
  message(FATAL_ERROR "with SOURCE_DATE_EPOCH not a number, cpack made [${packages}]:\n${said}")
endif()
