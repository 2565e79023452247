# quorlin_module(NAME [DEPS targets...])
# A subsystem library built from every .cpp file in the calling folder. Headers are
# included by their path below src/, e.g. "common/json.h".
function(quorlin_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(quorlin_${name} STATIC ${sources})
  target_include_directories(quorlin_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quorlin_${name} PUBLIC ${M_DEPS} Threads::Threads)
endfunction()

# quorlin_test(NAME SOURCES files... LIBS targets...)
# A GoogleTest executable whose cases are registered with CTest one by one.
function(quorlin_test name)
  cmake_parse_arguments(T "" "RESOURCE_LOCK;LABELS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  # Where the build's programs are, for suites that start the executable.
  target_compile_definitions(${name} PRIVATE QUORLIN_BUILD_DIR="${PROJECT_BINARY_DIR}")
  set(properties)
  if(T_RESOURCE_LOCK)
    set(properties RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(T_LABELS)
    list(APPEND properties LABELS ${T_LABELS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ${properties} ENVIRONMENT "QUORLIN_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
