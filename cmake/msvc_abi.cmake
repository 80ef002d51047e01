# Hosts built with Microsoft's compiler (Windows flavour only). They link C++ members by
# Microsoft's decorated names: qx_msvc_exports gives a DLL those names as aliases of its g++
# functions, and qx_msvc_host builds a program for that ABI to prove them, with clang, lld-link
# and llvm-dlltool (Debian's clang, lld and llvm) instead of Microsoft's tools.

find_program(QX_CLANG clang REQUIRED)
find_program(QX_LLVM_NM llvm-nm REQUIRED)
find_program(QX_LLVM_DLLTOOL llvm-dlltool REQUIRED)
find_program(QX_LLD_LINK lld-link REQUIRED)
find_program(QX_PYTHON python3 REQUIRED)
set(QX_MSVC_ALIASES ${CMAKE_CURRENT_LIST_DIR}/msvc_aliases.py)
set(QX_MSVC_PLATFORM ${PROJECT_SOURCE_DIR}/platform/msvc)
# The Microsoft names of each DLL's classes, for the import libraries of hosts.
set(QX_MSVC_DIR ${CMAKE_BINARY_DIR}/msvc)

# C++ for the Microsoft ABI without a C run-time: the stand-in SDK header, and the header-only
# parts of the mingw toolchain's C++ library (<new>, <atomic>) that the exported headers use. That
# library expects the __GCC_ATOMIC_* macros, which clang predefines only for GNU targets.
set(QX_MSVC_CXX_FLAGS -std=c++17 -fno-exceptions -fno-rtti -ffreestanding -nostdinc++
  -Wall -Wextra -Werror)
foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
  if(dir MATCHES "/c\\+\\+")
    list(APPEND QX_MSVC_CXX_FLAGS -isystem ${dir})
  endif()
endforeach()
execute_process(COMMAND ${QX_CLANG} --target=i686-w64-windows-gnu -dM -E -x c++ /dev/null
  OUTPUT_VARIABLE qx_gnu_macros RESULT_VARIABLE qx_status)
if(NOT qx_status EQUAL 0)
  message(FATAL_ERROR "clang cannot list its predefined macros")
endif()
string(REGEX MATCHALL "#define __GCC_ATOMIC_[A-Z0-9_]+ [0-9]+" qx_atomic_macros "${qx_gnu_macros}")
foreach(m IN LISTS qx_atomic_macros)
  string(REGEX REPLACE "#define ([A-Z0-9_]+) ([0-9]+)" "-D\\1=\\2" m "${m}")
  list(APPEND QX_MSVC_CXX_FLAGS ${m})
endforeach()
list(APPEND QX_MSVC_CXX_FLAGS -isystem ${QX_MSVC_PLATFORM}/include -I${PROJECT_SOURCE_DIR})

# qx_msvc_exports(<target> SOURCE <file> CLASSES <names...>): the DLL also exports every public
# member of the classes under Microsoft's decorated name. SOURCE, which the caller compiles into
# the DLL, includes the classes' headers and defines each constructor's shim,
# msvc_abi::construct(Class*, ...), which returns `this` as Microsoft's constructors do. The
# Microsoft names alone go to QX_MSVC_DIR/<output name>.def (the target's QX_MSVC_DEF) for hosts'
# import libraries, and the target's QX_EXPORT_LIST becomes its list followed by them, as the
# export check expects.
function(qx_msvc_exports target)
  cmake_parse_arguments(M "" "SOURCE" "CLASSES" ${ARGN})
  get_target_property(list ${target} QX_EXPORT_LIST)
  if(NOT list)
    message(FATAL_ERROR "qx_msvc_exports: ${target} is not a qx_deliverable")
  endif()
  get_filename_component(source ${M_SOURCE} ABSOLUTE)
  get_target_property(name ${target} OUTPUT_NAME)
  set(aliases ${CMAKE_CURRENT_BINARY_DIR}/${target}_msvc_aliases.def)
  set(host_def ${QX_MSVC_DIR}/${name}.def)
  set(all_exports ${QX_MSVC_DIR}/${name}.exports)
  set(classes "")
  foreach(c IN LISTS M_CLASSES)
    list(APPEND classes --class ${c})
  endforeach()
  file(MAKE_DIRECTORY ${QX_MSVC_DIR})
  add_custom_command(OUTPUT ${aliases} ${host_def} ${all_exports}
    COMMAND ${QX_PYTHON} ${QX_MSVC_ALIASES} aliases --clang ${QX_CLANG} --source ${source} ${classes}
      --shims msvc_abi --library ${name}.dll --aliases ${aliases} --host-def ${host_def}
      --exports ${list} --all-exports ${all_exports} --depfile ${aliases}.d -- ${QX_MSVC_CXX_FLAGS}
    DEPENDS ${source} ${list} ${QX_MSVC_ALIASES}
    DEPFILE ${aliases}.d
    COMMENT "Microsoft names of the classes of ${name}.dll"
    VERBATIM)
  add_custom_target(${target}_msvc_names DEPENDS ${aliases} ${host_def} ${all_exports})
  add_dependencies(${target} ${target}_msvc_names)
  # A second module definition beside the target's own: ld applies both.
  target_link_options(${target} PRIVATE ${aliases})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${aliases})
  set_property(TARGET ${target} PROPERTY QX_MSVC_DEF ${host_def})
  set_property(TARGET ${target} PROPERTY QX_EXPORT_LIST ${all_exports})
endfunction()

# qx_msvc_host(<name> SOURCES <files...> IMPORTS <dll targets...>): <name>.exe in QX_BIN_DIR,
# compiled for the Microsoft ABI without a C run-time (entry mainCRTStartup, kernel32 only) and
# linked against import libraries made from the module definitions: the DLLs' Microsoft names
# (qx_msvc_exports) and platform/msvc/kernel32.def. A decorated name that an object imports and
# no DLL exports fails the build before the link.
function(qx_msvc_host name)
  cmake_parse_arguments(H "" "" "SOURCES;IMPORTS" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.msvc)
  file(MAKE_DIRECTORY ${dir})
  set(objects "")
  foreach(src IN LISTS H_SOURCES)
    get_filename_component(src ${src} ABSOLUTE)
    get_filename_component(base ${src} NAME_WE)
    set(obj ${dir}/${base}.obj)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${QX_CLANG} --target=i686-pc-windows-msvc ${QX_MSVC_CXX_FLAGS} -O2 -MD -MF ${obj}.d
        -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "Compiling ${base} for the Microsoft ABI"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(libs ${dir}/kernel32.lib)
  add_custom_command(OUTPUT ${dir}/kernel32.lib
    COMMAND ${QX_LLVM_DLLTOOL} -m i386 -k -d ${QX_MSVC_PLATFORM}/kernel32.def -l ${dir}/kernel32.lib
    DEPENDS ${QX_MSVC_PLATFORM}/kernel32.def
    VERBATIM)
  set(defs "")
  set(def_files "")
  foreach(dll IN LISTS H_IMPORTS)
    get_target_property(def ${dll} QX_MSVC_DEF)
    get_filename_component(lib ${def} NAME_WE)
    add_custom_command(OUTPUT ${dir}/${lib}.lib
      COMMAND ${QX_LLVM_DLLTOOL} -m i386 -d ${def} -l ${dir}/${lib}.lib
      DEPENDS ${def}
      VERBATIM)
    list(APPEND libs ${dir}/${lib}.lib)
    list(APPEND defs --host-def ${def})
    list(APPEND def_files ${def})
  endforeach()
  add_custom_command(OUTPUT ${dir}/imports.checked
    COMMAND ${QX_PYTHON} ${QX_MSVC_ALIASES} imports --nm ${QX_LLVM_NM} ${defs} ${objects}
    COMMAND ${CMAKE_COMMAND} -E touch ${dir}/imports.checked
    DEPENDS ${objects} ${def_files} ${QX_MSVC_ALIASES}
    COMMENT "Checking the decorated names that ${name} imports"
    VERBATIM)
  set(exe ${QX_BIN_DIR}/${name}.exe)
  add_custom_command(OUTPUT ${exe}
    COMMAND ${QX_LLD_LINK} /nologo /entry:mainCRTStartup /subsystem:console /nodefaultlib
      /out:${exe} ${objects} ${libs}
    DEPENDS ${objects} ${libs} ${dir}/imports.checked
    COMMENT "Linking ${name}.exe for the Microsoft ABI"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${exe})
  if(H_IMPORTS)
    add_dependencies(${name} ${H_IMPORTS})
  endif()
endfunction()
