# Build settings shared by every target, and the helpers for exports and tests.

if(WIN32)
  set(QX_WINDOWS ON)
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  # The product carries its runtime: a host loads the DLLs without the mingw runtime beside them.
  add_link_options(-static -static-libgcc -static-libstdc++)
else()
  set(QX_WINDOWS OFF)
  if(QX_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # clang puts its static sanitizer runtime into executables only, so shared libraries linked
      # with --no-undefined need the shared runtime, found through the run path.
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
        OUTPUT_VARIABLE qx_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
      get_filename_component(qx_asan_dir ${qx_asan_runtime} DIRECTORY)
      add_link_options(-shared-libsan -Wl,-rpath,${qx_asan_dir})
    endif()
  endif()
  if(QX_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Coverage for the fuzzers in every library they call; only the fuzz targets link libFuzzer.
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
endif()

add_compile_options(-Wall -Wextra -Werror)

# qx_exports(<target> <list-file>): the target exports exactly the C names listed in the file
# (one per line, '#' starts a comment). Windows gets a .def file, Linux a version script.
function(qx_exports target list_file)
  file(STRINGS ${list_file} lines)
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line)
      list(APPEND names ${line})
    endif()
  endforeach()
  get_target_property(extra ${target} QX_CXX_EXPORTS)
  if(QX_WINDOWS)
    set(def "EXPORTS\n")
    foreach(n IN LISTS names)
      string(APPEND def "    ${n}\n")
    endforeach()
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
    file(WRITE ${out} "${def}")
    target_sources(${target} PRIVATE ${out})
  else()
    set(script "{\n")
    if(names OR extra)
      string(APPEND script "  global:\n")
    endif()
    foreach(n IN LISTS names)
      string(APPEND script "    ${n};\n")
    endforeach()
    if(extra)
      string(APPEND script "    extern \"C++\" {\n")
      foreach(p IN LISTS extra)
        # Unquoted, so that ld takes each as a glob pattern over demangled names.
        string(APPEND script "      ${p};\n")
      endforeach()
      string(APPEND script "    };\n")
    endif()
    string(APPEND script "  local: *;\n};\n")
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
    file(WRITE ${out} "${script}")
    target_link_options(${target} PRIVATE -Wl,--version-script=${out})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${out})
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
endfunction()

# qx_deliverable(<target> OUTPUT_NAME <name> [DIR <subdir>] EXPORTS <list-file> OBJECTS <object-libs...> LIBS <libs...>
#                [CXX_EXPORTS <patterns...>])
# CXX_EXPORTS: C++ names (patterns such as "CRtmpPush::*") exported on Linux; on Windows the
# classes are marked for export in their headers.
function(qx_deliverable target)
  cmake_parse_arguments(D "" "OUTPUT_NAME;DIR;EXPORTS" "OBJECTS;LIBS;CXX_EXPORTS" ${ARGN})
  add_library(${target} SHARED)
  # Linking an object library directly puts its objects into the deliverable.
  target_link_libraries(${target} PRIVATE ${D_OBJECTS} ${D_LIBS})
  set(dir ${QX_BIN_DIR})
  if(D_DIR)
    set(dir ${QX_BIN_DIR}/${D_DIR})
  endif()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${D_OUTPUT_NAME} PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${dir} LIBRARY_OUTPUT_DIRECTORY ${dir})
  if(QX_WINDOWS)
    # Only what the export list names: ld would otherwise export every symbol of a DLL whose
    # list is empty.
    target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup -Wl,--exclude-all-symbols)
  else()
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  if(D_CXX_EXPORTS)
    set_property(TARGET ${target} PROPERTY QX_CXX_EXPORTS ${D_CXX_EXPORTS})
  endif()
  qx_exports(${target} ${D_EXPORTS})
endfunction()

# qx_add_test(<name> SOURCES <files...> LIBS <libs...> [WRAPPER <script>])
# One ctest entry per executable; Windows executables run under wine.
function(qx_add_test name)
  cmake_parse_arguments(T "" "WRAPPER" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} qx_gtest)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(cmd $<TARGET_FILE:${name}>)
  if(QX_WINDOWS)
    set(cmd ${CMAKE_CROSSCOMPILING_EMULATOR} ${cmd})
  endif()
  if(T_WRAPPER)
    set(cmd ${T_WRAPPER} ${cmd})
  endif()
  add_test(NAME ${name} COMMAND ${cmd})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QX_BIN_DIR=${QX_BIN_DIR};QX_SOURCE_DIR=${PROJECT_SOURCE_DIR};WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1"
    TIMEOUT 300)
endfunction()
