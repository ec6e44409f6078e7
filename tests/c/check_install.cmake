# Installs the C library's component into WORK_DIR/prefix, then builds and
# runs consumer.c through pkg-config (shared) and through find_package
# (shared and static).
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN}\nfailed (${result}):\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --component tarvex_c --prefix ${prefix})
foreach(file include/tarvex.h)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB_RECURSE pc_files ${prefix}/*/tarvex.pc)
list(LENGTH pc_files pc_count)
if(NOT pc_count EQUAL 1)
  message(FATAL_ERROR "expected one tarvex.pc, found: ${pc_files}")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
get_filename_component(libdir ${pc_dir} DIRECTORY)

# The command lines of docs/c-api.md: the shared library by pkg-config's
# flags, the static one named by its path.
function(pkg_config_flags result)
  run(${PKG_CONFIG} ${ARGN} tarvex)
  string(STRIP "${output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${result} ${flags} PARENT_SCOPE)
endfunction()
find_program(PKG_CONFIG NAMES pkg-config pkgconf)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  pkg_config_flags(flags --cflags --libs)
  run(${C_COMPILER} -std=c11 ${CONSUMER}.c ${flags} -o ${WORK_DIR}/consumer_pc)
  set(ENV{LD_LIBRARY_PATH} ${libdir})
  run(${WORK_DIR}/consumer_pc)
  unset(ENV{LD_LIBRARY_PATH})
  pkg_config_flags(cflags --cflags)
  pkg_config_flags(libdir_of_pc --variable=libdir)
  run(${C_COMPILER} -std=c11 ${CONSUMER}.c ${cflags} ${libdir_of_pc}/libtarvex.a -lstdc++ -lm -lz
      -o ${WORK_DIR}/consumer_pc_static)
  run(${WORK_DIR}/consumer_pc_static)
else()
  message(STATUS "no pkg-config: tarvex.pc is installed but not tried")
endif()

run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK_DIR}/consumer_build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer_build)
run(${WORK_DIR}/consumer_build/consumer)
run(${WORK_DIR}/consumer_build/consumer_static)
