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

# quorlin_app(NAME SOURCES files... [DEPS targets...])
# An application: its controllers and services as the static library quorlin_NAME,
# linked whole-archive into the host (quorlin_link_apps), so that every server the
# build makes answers its routes. Called once, from the application's own folder,
# which bears its name: apps/NAME/ (found by the top-level build) or src/backoffice.
# The whole archive matters: a controller's QUORLIN_CONTROLLER block registers it
# through an object nothing else refers to, which an ordinary link would drop,
# leaving its routes unanswered (404) without a word.
function(quorlin_app name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "quorlin_app(${name}): the name must be an identifier")
  elseif(NOT name STREQUAL folder)
    message(FATAL_ERROR "quorlin_app(${name}) is called in the folder ${folder}: "
                        "an application's folder bears its name")
  elseif(name IN_LIST QUORLIN_RESERVED_NAMES OR TARGET quorlin_${name})
    message(FATAL_ERROR "quorlin_app(${name}): the target quorlin_${name} is taken; "
                        "choose another name")
  elseif(A_UNPARSED_ARGUMENTS OR NOT A_SOURCES)
    message(FATAL_ERROR "quorlin_app(${name}): write quorlin_app(${name} SOURCES files... "
                        "[DEPS targets...])")
  endif()
  add_library(quorlin_${name} STATIC ${A_SOURCES})
  target_include_directories(quorlin_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quorlin_${name} PUBLIC quorlin_core ${A_DEPS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY QUORLIN_APPS quorlin_${name})
endfunction()

# quorlin_link_apps(TARGET)
# Links every application declared so far whole-archive into TARGET.
function(quorlin_link_apps target)
  get_property(apps GLOBAL PROPERTY QUORLIN_APPS)
  foreach(app IN LISTS apps)
    target_link_libraries(${target} PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,${app}>")
  endforeach()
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
