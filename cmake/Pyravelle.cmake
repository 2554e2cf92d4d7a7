# Shared build settings and the helper that turns a folder into libraries.

add_compile_options(-Wall -Wextra)

if(PYRAVELLE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(PYRAVELLE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_compile_definitions(PYR_NO_TARGET_CLONES)
  add_link_options(-fsanitize=thread)
endif()

# pyr_folder_libraries(<name> DEPENDS <libs...> [GUI_DEPENDS <libs...>] [EXCLUDE <regex>])
#   pyr_<name>      every *.cpp below the calling folder except gui/ and tools/
#   pyr_<name>_gui  every *.cpp below gui/ (only when the GUI is built)
# Headers are included as "<folder>/<path>.h" from the source root.
function(pyr_folder_libraries name)
  cmake_parse_arguments(ARG "" "EXCLUDE" "DEPENDS;GUI_DEPENDS" ${ARGN})
  file(GLOB_RECURSE all_src CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  set(core_src "")
  set(gui_src "")
  foreach(f IN LISTS all_src)
    file(RELATIVE_PATH rel "${CMAKE_CURRENT_SOURCE_DIR}" "${f}")
    if(rel MATCHES "(^|/)gui/")
      list(APPEND gui_src "${f}")
    elseif(rel MATCHES "(^|/)(tools|programs)/")
      # programs are added by the folder's own CMakeLists
    elseif(ARG_EXCLUDE AND rel MATCHES "${ARG_EXCLUDE}")
    else()
      list(APPEND core_src "${f}")
    endif()
  endforeach()

  if(core_src)
    add_library(pyr_${name} STATIC ${core_src})
    target_include_directories(pyr_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(pyr_${name} PUBLIC ${ARG_DEPENDS} Threads::Threads)
  else()
    add_library(pyr_${name} INTERFACE)
    target_include_directories(pyr_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(pyr_${name} INTERFACE ${ARG_DEPENDS} Threads::Threads)
  endif()

  if(PYRAVELLE_GUI)
    if(gui_src)
      add_library(pyr_${name}_gui STATIC ${gui_src})
      target_include_directories(pyr_${name}_gui PUBLIC ${PROJECT_SOURCE_DIR})
      target_link_libraries(pyr_${name}_gui PUBLIC pyr_${name} ${ARG_GUI_DEPENDS} Qt6::Widgets)
      set_target_properties(pyr_${name}_gui PROPERTIES AUTOMOC ON)
    else()
      add_library(pyr_${name}_gui INTERFACE)
      target_link_libraries(pyr_${name}_gui INTERFACE pyr_${name} ${ARG_GUI_DEPENDS} Qt6::Widgets)
    endif()
  endif()
endfunction()

# pyr_test_folder(<name> LIBS <libs...>): one test program per folder of tests/,
# built from every *.cpp in it, each test registered with CTest.
function(pyr_test_folder name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB src CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp")
  if(NOT src)
    return()
  endif()
  add_executable(test_${name} ${src})
  if(name STREQUAL "gui")
    set_target_properties(test_${name} PROPERTIES AUTOMOC ON)
  endif()
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(test_${name} PRIVATE ${ARG_LIBS} pyr_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(test_${name}
    DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PYRAVELLE_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/data"
               TIMEOUT 300)
endfunction()

if(PYRAVELLE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
