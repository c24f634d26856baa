# SPDX-License-Identifier: GPL-3.0-or-later
# Each layer, each floor of the system and each rank of the SDK is a library with an include root
# of its own, which its consumers get and nothing below it: an include up the layers, the floors
# or the ranks finds no header and fails to build. A root lies in the build tree
# (<build>/include/<library>) and links the library's folders from src/ under their own names,
# so includes keep their spelling ("sdk/ws/wsm.h", "worksheet/grid_model.h").

# qvn_stage_root(<library> <base> <path>...): links each <path> under <base> into the library's
# root; a path is a folder or a single header. Sets QVN_ROOT in the caller to the root.
function(qvn_stage_root library base)
    set(root "${CMAKE_BINARY_DIR}/include/${library}")
    # A folder renamed or dropped leaves no link behind.
    file(REMOVE_RECURSE "${root}")
    foreach(path IN LISTS ARGN)
        get_filename_component(parent "${root}/${path}" DIRECTORY)
        file(MAKE_DIRECTORY "${parent}")
        file(CREATE_LINK "${base}/${path}" "${root}/${path}" SYMBOLIC)
    endforeach()
    set(QVN_ROOT "${root}" PARENT_SCOPE)
endfunction()

# qvn_add_library(<name> OBJECT|STATIC [BASE <dir>] FOLDERS <folder>... [DEPENDS <target>...]
#                 [SOURCES <file>...]): a library whose root holds <folders> (from <dir>, src/
# unless told; a small library's one header in place of a folder) and which links only <DEPENDS>,
# the layers, floors or ranks below it (their roots come with them). Each folder adds its sources
# itself (target_sources) unless SOURCES lists them.
function(qvn_add_library name kind)
    cmake_parse_arguments(PARSE_ARGV 2 QVN "" "BASE" "FOLDERS;DEPENDS;SOURCES")
    if(NOT QVN_BASE)
        set(QVN_BASE "${CMAKE_SOURCE_DIR}/src")
    endif()
    add_library(${name} ${kind} ${QVN_SOURCES})
    qvn_stage_root(${name} "${QVN_BASE}" ${QVN_FOLDERS})
    target_include_directories(${name} PUBLIC "${QVN_ROOT}")
    target_link_libraries(${name} PUBLIC ${QVN_DEPENDS})
    foreach(folder IN LISTS QVN_FOLDERS)
        set_property(GLOBAL PROPERTY QVN_LIBRARY_OF_${folder} ${name})
    endforeach()
endfunction()

# qvn_reach_up(): the named sources that include above their floor or rank (SYSTEM_UPWARD_INCLUDES
# and SDK_UPWARD_CALLS in scripts/check_layers.py, the one place that names them, each with its
# reason) get the roots of the library they reach, on that source alone. The libraries are
# object libraries archived together, so the call up links like any other.
function(qvn_reach_up)
    set(script "${CMAKE_SOURCE_DIR}/scripts/check_layers.py")
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${script}")
    execute_process(COMMAND /usr/bin/python3 "${script}" --upward
                    OUTPUT_VARIABLE pairs COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" pairs "${pairs}")
    foreach(pair IN LISTS pairs)
        if(pair STREQUAL "")
            continue()
        endif()
        string(REPLACE " " ";" pair "${pair}")
        list(GET pair 0 source)
        list(GET pair 1 folder)
        # src/quorvan/cloud/x.cpp is in "cloud", src/sdk/data/x.cpp in "sdk/data".
        string(REGEX REPLACE "^src/(quorvan/)?" "" own "${source}")
        get_filename_component(own "${own}" DIRECTORY)
        get_property(owner GLOBAL PROPERTY QVN_LIBRARY_OF_${own})
        get_property(upper GLOBAL PROPERTY QVN_LIBRARY_OF_${folder})
        if(NOT owner OR NOT upper OR NOT EXISTS "${CMAKE_SOURCE_DIR}/${source}")
            message(FATAL_ERROR "check_layers.py names ${source} reaching ${folder}: no such library")
        endif()
        # The roots alone (those in the build tree): a system folder named on a source would
        # come before the compiler's own and hide its headers.
        set(roots "$<TARGET_PROPERTY:${upper},INTERFACE_INCLUDE_DIRECTORIES>")
        set_property(SOURCE "${CMAKE_SOURCE_DIR}/${source}" TARGET_DIRECTORY ${owner} APPEND
                     PROPERTY INCLUDE_DIRECTORIES "$<FILTER:${roots},INCLUDE,^${CMAKE_BINARY_DIR}/>")
    endforeach()
endfunction()

# qvn_source_checks(): the include and room checks of scripts/check-source as a build step that
# every target of src/ waits for, so a build fails where the checks do (scripts/check-source also
# checks formatting and the engine's imports, which need no build). It runs again when a source
# under src/ or one of the two scripts changes.
function(qvn_source_checks)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/*.h"
         "${CMAKE_SOURCE_DIR}/src/*.cpp")
    set(scripts "${CMAKE_SOURCE_DIR}/scripts/check_layers.py" "${CMAKE_SOURCE_DIR}/scripts/check_rooms.py")
    set(stamp "${CMAKE_BINARY_DIR}/source_checks.stamp")
    add_custom_command(OUTPUT "${stamp}"
        COMMAND /usr/bin/python3 "${CMAKE_SOURCE_DIR}/scripts/check_layers.py"
        COMMAND /usr/bin/python3 "${CMAKE_SOURCE_DIR}/scripts/check_rooms.py"
        COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
        DEPENDS ${sources} ${scripts}
        COMMENT "Checking includes against the layers and classes against their rooms"
        VERBATIM)
    add_custom_target(qvn_source_checks DEPENDS "${stamp}")
endfunction()

# qvn_hold_src_targets(<dir>...): every target made under <dir> waits for the source checks and,
# with QVN_WERROR, builds with warnings as errors.
function(qvn_hold_src_targets)
    foreach(dir IN LISTS ARGN)
        get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
                continue()
            endif()
            add_dependencies(${target} qvn_source_checks)
            if(QVN_WERROR)
                target_compile_options(${target} PRIVATE -Werror)
            endif()
        endforeach()
        get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
        qvn_hold_src_targets(${subdirs})
    endforeach()
endfunction()
