# Builds PROGRAM from SOURCE_DIR twice, in two fresh directories of
# different names under WORK_DIR, and packages each build with CPACK_COMMAND
# into the package whose name matches PACKAGE, seconds apart; fails unless
# both programs and both packages are the same byte for byte: no time stamp
# and no build path may find its way in. Nothing is set for the packaging:
# the packages must be the same as they come. BUILD_TYPE, the CXX_FLAGS and
# EXE_LINKER_FLAGS of the build under test and, for a cross build,
# TOOLCHAIN_FILE configure both builds.
foreach(variable SOURCE_DIR WORK_DIR PROGRAM BUILD_TYPE CPACK_COMMAND PACKAGE)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
unset(ENV{SOURCE_DATE_EPOCH})
set(configure_args -DCMAKE_BUILD_TYPE=${BUILD_TYPE} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
                   "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}")
if(TOOLCHAIN_FILE)
  list(APPEND configure_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()

set(programs "")
set(packages "")
foreach(build first second-with-a-longer-name)
  set(dir "${WORK_DIR}/${build}")
  file(REMOVE_RECURSE "${dir}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir} -DBUILD_TESTING=OFF ${configure_args}
    RESULT_VARIABLE failed OUTPUT_QUIET)
  if(failed)
    message(FATAL_ERROR "configuring ${dir} failed")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir}
                  RESULT_VARIABLE failed OUTPUT_QUIET)
  if(failed)
    message(FATAL_ERROR "building ${dir} failed")
  endif()
  # Packages made in the same second could hide a time stamp that got in.
  if(packages)
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 2)
  endif()
  execute_process(COMMAND ${CPACK_COMMAND} WORKING_DIRECTORY ${dir}
                  RESULT_VARIABLE failed OUTPUT_QUIET)
  if(failed)
    message(FATAL_ERROR "packaging ${dir} failed")
  endif()
  file(GLOB package "${dir}/${PACKAGE}")
  list(LENGTH package count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one ${PACKAGE} in ${dir}, found [${package}]")
  endif()
  list(APPEND programs "${dir}/${PROGRAM}")
  list(APPEND packages "${package}")
endforeach()

foreach(kind programs packages)
  list(GET ${kind} 0 first)
  list(GET ${kind} 1 second)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${first} ${second}
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${first} and ${second} differ")
  endif()
  file(SHA256 ${first} digest)
  get_filename_component(name ${first} NAME)
  message(STATUS "${name} made twice, the same both times: sha256 ${digest}")
endforeach()
