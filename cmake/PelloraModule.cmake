# pellora_module(<target> [DEPS <libs>...])
# A static library of every .cpp/.h in the calling directory (recursively), so that adding a
# source file needs no CMake edit.
function(pellora_module target)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h"
       "${CMAKE_CURRENT_SOURCE_DIR}/*.c" "${CMAKE_CURRENT_SOURCE_DIR}/*.qrc")
  add_library(${target} STATIC ${sources} ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# pellora_test(<name> DIR <dir>... DEPS <libs>... [EXCLUDE <dir>...] [DEFINITIONS <defs>...]
#              [DEPENDS <targets>...] [LABELS <labels>...])
# One test executable from every .cpp in the <dir>s (less those below an EXCLUDE dir), with the
# shared Qt-aware test main. DEFINITIONS are extra compile definitions (NAME=value, generator
# expressions allowed); DEPENDS are targets to build first, such as helper executables a test runs;
# LABELS are CTest labels given to every test of the executable. SERIAL is a Google Test filter of
# the tests that CTest runs with no other test beside them (those that time a real launch).
function(pellora_test name)
  cmake_parse_arguments(ARG "" "SERIAL" "DIR;DEPS;EXCLUDE;DEFINITIONS;DEPENDS;LABELS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIR)
    file(GLOB_RECURSE dir_sources CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h")
    list(APPEND sources ${dir_sources})
  endforeach()
  foreach(dir IN LISTS ARG_EXCLUDE)
    foreach(source IN LISTS sources)
      string(FIND "${source}" "${dir}/" at)
      if(at EQUAL 0)
        list(REMOVE_ITEM sources "${source}")
      endif()
    endforeach()
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  set_property(GLOBAL APPEND PROPERTY PELLORA_TEST_TARGETS ${name})
  target_link_libraries(${name} PRIVATE pellora_test_support ${ARG_DEPS})
  target_compile_options(${name} PRIVATE -include "${PROJECT_SOURCE_DIR}/tests/support/QtPrinters.h")
  target_compile_definitions(${name} PRIVATE PELLORA_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                              PELLORA_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}" ${ARG_DEFINITIONS})
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  set(labels)
  if(ARG_LABELS)
    set(labels LABELS "${ARG_LABELS}")
  endif()
  # The properties reach CTest as one flat list, where a list-valued property would split into
  # words and shift the pairs after it: one variable per property.
  set(filter)
  if(ARG_SERIAL)
    set(filter TEST_FILTER "-${ARG_SERIAL}")
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "${ARG_SERIAL}"
      PROPERTIES TIMEOUT 300 ${labels} RUN_SERIAL TRUE
                 ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                 ENVIRONMENT_MODIFICATION "QTWEBENGINE_DISABLE_SANDBOX=set:1")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    ${filter}
    PROPERTIES TIMEOUT 300 ${labels}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               ENVIRONMENT_MODIFICATION "QTWEBENGINE_DISABLE_SANDBOX=set:1")
endfunction()

# pellora_precompile(<target>...)
# Precompiles the standard, Qt and QCoro headers that most of the tree includes, once per target,
# for its C++ sources. ccache caches these compilations only with the sloppiness that scripts/setup
# sets (pch_defines, time_macros); a fresh clone elsewhere still hits the cache. GCC 12 can report
# false -Warray-bounds and the like inside precompiled standard headers (their system-header
# status is lost), so a target takes this only once it has been built with it.
set(PELLORA_PRECOMPILED_HEADERS
    algorithm array chrono functional map memory optional stop_token string string_view vector
    QByteArray QDir QFile QHash QList QObject QString QUuid QCoroTask)
function(pellora_precompile)
  set(headers)
  foreach(header IN LISTS PELLORA_PRECOMPILED_HEADERS)
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:<${header}$<ANGLE-R>>")
  endforeach()
  foreach(target IN LISTS ARGN)
    target_precompile_headers(${target} PRIVATE ${headers})
  endforeach()
endfunction()
