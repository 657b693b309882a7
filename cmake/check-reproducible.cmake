# Builds PROGRAM from SOURCE_DIR twice, in two fresh directories of
# different names under WORK_DIR, and fails unless both files are the same
# byte for byte: no time stamp and no build path may find its way in.
# BUILD_TYPE, the CXX_FLAGS and EXE_LINKER_FLAGS of the build under test
# and, for a cross build, TOOLCHAIN_FILE configure both builds.
foreach(variable SOURCE_DIR WORK_DIR PROGRAM BUILD_TYPE)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
set(configure_args -DCMAKE_BUILD_TYPE=${BUILD_TYPE} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
                   "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}")
if(TOOLCHAIN_FILE)
  list(APPEND configure_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()

set(outputs "")
foreach(build first second-with-a-longer-name)
  set(dir "${WORK_DIR}/${build}")
  file(REMOVE_RECURSE "${dir}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir} -DBUILD_TESTING=OFF ${configure_args}
    RESULT_VARIABLE failed OUTPUT_QUIET)
  if(failed)
    message(FATAL_ERROR "configuring ${dir} failed")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir} --target winuptime
                  RESULT_VARIABLE failed OUTPUT_QUIET)
  if(failed)
    message(FATAL_ERROR "building ${dir} failed")
  endif()
  list(APPEND outputs "${dir}/${PROGRAM}")
endforeach()

list(GET outputs 0 first)
list(GET outputs 1 second)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${first} ${second}
                RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "${first} and ${second} differ")
endif()
file(SHA256 ${first} digest)
message(STATUS "${PROGRAM} built twice, the same both times: sha256 ${digest}")
